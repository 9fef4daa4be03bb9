/*
 * Client TLS over a non-blocking socket through Schannel, with the server's certificate judged by
 * serverCertWhy against the host name and the DER certificates read from the trusted folder.
 * tlsOpen loads those certificates and acquires outbound credentials. tlsHandshake is then called
 * again and again until it returns kTlsDone, after which tlsSendSome and tlsRecvSome move
 * application data. Each of these keeps its partial work in the shared TlsLink buffers in, plain
 * and out between calls, and reports kSocketWouldBlock or 0 instead of waiting. tlsClose sends one
 * close notice and frees the handles.
 */
#include "platform/tls.h"

#include <algorithm>
#include <cstring>
#include <new>

#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include "platform/files.h"
#include "platform/win32/cert_check.h"
#include "platform/win32/wide.h"

// Schannel, Windows' own TLS, over the game's non-blocking socket. The
// certificate is checked by us rather than by Schannel (cert_check.h), so
// that the folder of certificates the user trusts counts as on Linux: a
// certificate placed there is pinned, trusted as the server's own and
// never as an authority, and the name must be the host dialled.
struct TlsLink {
    SocketHandle socket = kNoSocket;
    CredHandle cred;
    CtxtHandle ctx;
    // Tell freeLink which Schannel handles exist and must be released.
    bool haveCred = false, haveCtx = false;
    bool handshaken = false;
    // Set once the certificate has been judged, so the check runs at most once, either
    // mid-handshake or when the handshake ends.
    bool peerChecked = false;
    // True while encrypted records are still queued in out; tlsWantsWrite reports it so the caller
    // can wait for the socket to become writable.
    bool wantWrite = false;
    std::string host;
    std::wstring wideHost;
    std::vector<std::string> trusted;   // DER certificates from the trusted folder, pinned
    std::string in;                     // received records not yet taken apart
    std::string plain;                  // decrypted bytes not yet handed out
    std::string out;                    // records (or handshake) not yet sent
    size_t outPlain = 0;                // caller's bytes the records in out carry
    // Filled only when the handshake succeeds; tlsSendSome uses its header, trailer and maximum
    // message sizes to lay out each record.
    SecPkgContext_StreamSizes sizes = {};
    // Last error text, returned by tlsWhy.
    std::string why;
};

namespace {

// Also sizes the stack buffer fillIn reads into.
const size_t kRecvChunk = 16 * 1024;
// Stops a peer that never completes a record from growing the buffer.
const size_t kMaxPendingRecord = 64 * 1024;
// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which is why every token is
// released with FreeContextBuffer.
const DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
const char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
const char kPemEnd[] = "-----END CERTIFICATE-----";

// Uses the system's message for the status, with trailing newlines, spaces and full stops trimmed;
// when the system has no text it falls back to the code in hex.
std::string statusText(SECURITY_STATUS st) {
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(st), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = 0;
    if (n > 0) return text;
    char code[32];
    snprintf(code, sizeof code, "TLS error 0x%08lx", static_cast<unsigned long>(st));
    return code;
}

// Every PEM certificate of one file, as DER; false when it holds none.
bool readPemFile(const std::string& path, std::vector<std::string>& out, std::string& why) {
    FILE* f = openFile(path.c_str(), "rb");
    if (!f) {
        why = "cannot be read";
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < kMaxPendingRecord) text.append(buf, n);
    fclose(f);
    size_t found = 0;
    // Each search restarts one byte past the previous BEGIN marker, so a block whose END marker is
    // missing stops the whole scan.
    for (size_t at = text.find(kPemBegin); at != std::string::npos; at = text.find(kPemBegin, at + 1)) {
        size_t end = text.find(kPemEnd, at);
        if (end == std::string::npos) break;
        std::string block = text.substr(at, end + sizeof kPemEnd - 1 - at);
        DWORD len = 0;
        // The first call only asks for the decoded length; the second decodes into a buffer of
        // that size.
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &len, nullptr, nullptr))
            continue;
        std::string der(len, '\0');
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(&der[0]), &len, nullptr, nullptr))
            continue;
        der.resize(len);
        // A block is kept only if it also parses as an X.509 certificate; the parsed context
        // serves only as that test and is freed at once.
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()));
        if (!c) continue;
        CertFreeCertificateContext(c);
        out.push_back(der);
        found++;
    }
    if (found == 0) why = "not a PEM certificate";
    return found > 0;
}

// Every regular file of the folder, in name order; none when it is missing.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (dir.empty()) return files;
    WIN32_FIND_DATAW e;
    // Names starting with '.' are skipped along with directories, so hidden files are ignored as
    // well as the "." and ".." entries.
    HANDLE h = FindFirstFileW((widen(dir.c_str()) + L"\\*").c_str(), &e);
    if (h == INVALID_HANDLE_VALUE) return files;
    do {
        if (e.cFileName[0] == L'.' || (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        files.push_back(dir + "\\" + narrow(e.cFileName));
    } while (FindNextFileW(h, &e));
    FindClose(h);
    std::sort(files.begin(), files.end());
    return files;
}

// Asks only whether the server's certificate has arrived yet; mid-handshake this decides whether
// checkPeer can run.
bool haveRemoteCert(TlsLink* t) {
    PCCERT_CONTEXT leaf = nullptr;
    if (QueryContextAttributes(&t->ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) != SEC_E_OK || !leaf) return false;
    CertFreeCertificateContext(leaf);
    return true;
}

// Why the server's certificate is not to be trusted; empty when it is.
std::string checkPeer(TlsLink* t) {
    PCCERT_CONTEXT leaf = nullptr;
    if (QueryContextAttributes(&t->ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) != SEC_E_OK || !leaf)
        return "no certificate";
    std::string why = serverCertWhy(leaf, t->trusted, t->host, nullptr);
    CertFreeCertificateContext(leaf);
    return why;
}

// Sends what is queued; true when all of it went.
bool flushOut(TlsLink* t, bool& failed) {
    failed = false;
    while (!t->out.empty()) {
        // A return of 0 means the socket would block; whatever was sent is erased from the front
        // of out, so the next call resumes where this one stopped.
        long n = socketSendSome(t->socket, t->out.data(), t->out.size());
        if (n < 0) {
            t->why = socketLastError();
            failed = true;
            return false;
        }
        if (n == 0) return false;
        t->out.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// Reads what the socket has into in: 1 read some, 0 closed, -1 error,
// kSocketWouldBlock nothing yet.
long fillIn(TlsLink* t) {
    // Refuses to grow in further once it already holds 64 KiB that no record used, so a peer that
    // never completes a record cannot make it grow without bound.
    if (t->in.size() >= kMaxPendingRecord) {
        t->why = "record too long";
        return -1;
    }
    char buf[kRecvChunk];
    long n = socketRecvSome(t->socket, buf, sizeof buf);
    if (n > 0) t->in.append(buf, static_cast<size_t>(n));
    if (n < 0 && n != kSocketWouldBlock) t->why = socketLastError();
    // Every positive count is reported as 1, because callers only need to know that in grew.
    return n > 0 ? 1 : n;
}

void freeLink(TlsLink* t) {
    if (t->haveCtx) DeleteSecurityContext(&t->ctx);
    if (t->haveCred) FreeCredentialsHandle(&t->cred);
    delete t;
}

}  // namespace

TlsLink* tlsOpen(SocketHandle s, const char* host, const std::string& trustedDir,
                 std::vector<std::string>& skipped, std::string& why) {
    TlsLink* t = new (std::nothrow) TlsLink;
    // An empty host is refused, since the name check needs a host to compare against.
    if (!t || !host || !*host) {
        delete t;
        why = "cannot set up TLS";
        return nullptr;
    }
    t->socket = s;
    t->host = host;
    t->wideHost = widen(host);
    for (const std::string& file : filesIn(trustedDir)) {
        std::string reason;
        // A folder file that yields no certificate does not fail the open; it is only listed in
        // skipped with its reason.
        if (!readPemFile(file, t->trusted, reason)) skipped.push_back(file + ": " + reason);
    }
    SCHANNEL_CRED sc = {};
    sc.dwVersion = SCHANNEL_CRED_VERSION;
    // TLS 1.2, the server's minimum; checked by us, not by Schannel.
    sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // Manual validation stops Schannel from judging the chain itself, leaving that to checkPeer;
    // no default credentials means no client certificate is offered.
    sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                   nullptr, &sc, nullptr, nullptr, &t->cred, nullptr);
    if (st != SEC_E_OK) {
        why = "cannot set up TLS: " + statusText(st);
        freeLink(t);
        return nullptr;
    }
    t->haveCred = true;
    return t;
}

TlsStep tlsHandshake(TlsLink* t) {
    for (;;) {
        bool failed = false;
        // The handshake bytes queued by the previous step must go out in full before the next step
        // runs.
        if (!flushOut(t, failed)) return failed ? kTlsFailed : kTlsWantWrite;
        if (t->handshaken) {
            // If the certificate was not available mid-handshake, it is checked here, once, before
            // kTlsDone is reported.
            std::string why = t->peerChecked ? std::string() : checkPeer(t);
            t->peerChecked = true;
            if (!why.empty()) {
                t->why = why;
                return kTlsUntrusted;
            }
            return kTlsDone;
        }
        SecBuffer inBufs[2] = {};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBufs};
        SecBuffer outBuf = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuf};
        // The first step has no context and no input, and only produces the ClientHello; every
        // later step feeds the whole of in.
        if (t->haveCtx) {
            if (t->in.empty()) {
                long n = fillIn(t);
                if (n == kSocketWouldBlock) return kTlsWantRead;
                if (n <= 0) {
                    if (n == 0) t->why = "closed during the handshake";
                    return kTlsFailed;
                }
            }
            inBufs[0].BufferType = SECBUFFER_TOKEN;
            inBufs[0].pvBuffer = &t->in[0];
            inBufs[0].cbBuffer = static_cast<unsigned long>(t->in.size());
            inBufs[1].BufferType = SECBUFFER_EMPTY;
        }
        DWORD attrs = 0;
        SECURITY_STATUS st = InitializeSecurityContextW(
            &t->cred, t->haveCtx ? &t->ctx : nullptr, const_cast<wchar_t*>(t->wideHost.c_str()), kContextFlags, 0, 0,
            t->haveCtx ? &inDesc : nullptr, 0, &t->ctx, &outDesc, &attrs, nullptr);
        // From here on ctx is live even after a failed call, so freeLink deletes it.
        t->haveCtx = true;
        if (outBuf.pvBuffer) {
            if (outBuf.cbBuffer) t->out.append(static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer);
            FreeContextBuffer(outBuf.pvBuffer);
        }
        // Schannel needs more of the record; the bytes read are appended and the same step is
        // retried with the longer input.
        if (st == SEC_E_INCOMPLETE_MESSAGE) {
            long n = fillIn(t);
            if (n == kSocketWouldBlock) return kTlsWantRead;
            if (n <= 0) {
                if (n == 0) t->why = "closed during the handshake";
                return kTlsFailed;
            }
            continue;
        }
        if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS) {
            t->why = statusText(st);
            return kTlsFailed;
        }
        // Once the server's certificate is in, it is checked before the
        // client's reply goes out: an untrusted server gets no key exchange.
        if (!t->peerChecked && haveRemoteCert(t)) {
            t->peerChecked = true;
            std::string why = checkPeer(t);
            if (!why.empty()) {
                t->why = why;
                // The queued reply is dropped so that none of it reaches the untrusted server.
                t->out.clear();
                return kTlsUntrusted;
            }
        }
        // What the step did not use belongs to the next one.
        if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0)
            t->in.erase(0, t->in.size() - inBufs[1].cbBuffer);
        else if (t->haveCtx)
            t->in.clear();
        if (st == SEC_E_OK) {
            // The record sizes are fetched before handshaken is set, so send never runs with zero
            // sizes.
            if (QueryContextAttributes(&t->ctx, SECPKG_ATTR_STREAM_SIZES, &t->sizes) != SEC_E_OK) {
                t->why = "no record sizes";
                return kTlsFailed;
            }
            t->handshaken = true;
        }
    }
}

long tlsSendSome(TlsLink* t, const char* data, size_t len) {
    if (len == 0) return 0;
    bool failed = false;
    // Records already made carry the front of the same bytes, which the
    // caller offers again until they are reported taken.
    if (!t->out.empty()) {
        // A record left over from an earlier call is flushed first; only when it is all gone are
        // its plaintext bytes reported as taken, and then without encrypting anything new.
        bool done = flushOut(t, failed);
        t->wantWrite = !done && !failed;
        if (failed) return -1;
        if (!done) return 0;
        size_t taken = t->outPlain;
        t->outPlain = 0;
        if (taken) return static_cast<long>(taken);
    }
    // One record at most per call; for example, len 20000 with a maximum message of 16384 encrypts
    // 16384 bytes and the caller offers the remaining 3616 again.
    size_t chunk = std::min<size_t>(len, t->sizes.cbMaximumMessage);
    std::string record(t->sizes.cbHeader + chunk + t->sizes.cbTrailer, '\0');
    memcpy(&record[t->sizes.cbHeader], data, chunk);
    SecBuffer bufs[4] = {
        {t->sizes.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
        {static_cast<unsigned long>(chunk), SECBUFFER_DATA, &record[t->sizes.cbHeader]},
        {t->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[t->sizes.cbHeader + chunk]},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS st = EncryptMessage(&t->ctx, 0, &desc, 0);
    if (st != SEC_E_OK) {
        t->why = statusText(st);
        return -1;
    }
    // The sum of the three buffer lengths is used after encryption, since EncryptMessage sets the
    // lengths it actually wrote.
    t->out.assign(record.data(), bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    bool done = flushOut(t, failed);
    if (failed) return -1;
    t->wantWrite = !done;
    if (done) return static_cast<long>(chunk);
    // The chunk counts as not yet taken: 0 is returned now, and the count is reported on the later
    // call that finishes the flush.
    t->outPlain = chunk;
    return 0;
}

long tlsRecvSome(TlsLink* t, char* buf, size_t cap) {
    for (;;) {
        // Plaintext left over from an earlier record is handed out before anything new is read, at
        // most cap bytes at a time.
        if (!t->plain.empty()) {
            size_t n = std::min(cap, t->plain.size());
            memcpy(buf, t->plain.data(), n);
            t->plain.erase(0, n);
            return static_cast<long>(n);
        }
        if (t->in.empty()) {
            long n = fillIn(t);
            if (n != 1) return n;
        }
        SecBuffer bufs[4] = {
            {static_cast<unsigned long>(t->in.size()), SECBUFFER_DATA, &t->in[0]},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, bufs};
        // Decryption works in place inside in: the DATA buffer points into it, and any EXTRA
        // buffer holds the bytes of the next record.
        SECURITY_STATUS st = DecryptMessage(&t->ctx, &desc, 0, nullptr);
        if (st == SEC_E_INCOMPLETE_MESSAGE) {
            long n = fillIn(t);
            if (n != 1) return n;
            continue;
        }
        if (st == SEC_I_CONTEXT_EXPIRED) return 0;   // the server said goodbye
        if (st != SEC_E_OK) {
            // A renegotiation request is reported as an error rather than carried out.
            t->why = st == SEC_I_RENEGOTIATE ? std::string("renegotiation refused") : statusText(st);
            return -1;
        }
        std::string extra;
        for (const SecBuffer& b : bufs) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer) t->plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer) extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        }
        // The decrypted record is dropped and only the following bytes remain in in.
        t->in.swap(extra);
    }
}

bool tlsWantsWrite(const TlsLink* t) { return t->wantWrite; }

const char* tlsWhy(const TlsLink* t) { return t->why.c_str(); }

// A fixed answer, because only TLS 1.2 is enabled in tlsOpen.
const char* tlsVersion(const TlsLink*) { return "TLSv1.2"; }

void tlsClose(TlsLink* t) {
    if (!t) return;
    // One try at a goodbye, never a wait: the socket is closed right after.
    if (t->handshaken) {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer in = {sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 1, &in};
        // SCHANNEL_SHUTDOWN only marks the context; the following InitializeSecurityContextW call
        // produces the close-notify token, whose send result is ignored.
        if (ApplyControlToken(&t->ctx, &inDesc) == SEC_E_OK) {
            SecBuffer outBuf = {0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &outBuf};
            DWORD attrs = 0;
            if (InitializeSecurityContextW(&t->cred, &t->ctx, nullptr, kContextFlags, 0, 0, nullptr, 0, nullptr,
                                           &outDesc, &attrs, nullptr) == SEC_E_OK &&
                outBuf.pvBuffer) {
                socketSendSome(t->socket, static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer);
            }
            if (outBuf.pvBuffer) FreeContextBuffer(outBuf.pvBuffer);
        }
    }
    freeLink(t);
}
