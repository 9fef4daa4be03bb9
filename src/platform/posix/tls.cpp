#include "platform/tls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

struct TlsLink {
    SocketHandle socket;
    SSL_CTX* ctx;
    SSL* ssl;
    bool wantWrite;
    bool handshaken;
    bool peerClosed;   // the socket read its end: OpenSSL asks to tell it from an error
    std::string why;
    // The certificates of the trusted folder: each the very certificate of
    // a server, never an authority for others.
    std::vector<X509*> pinned;
};

namespace {

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a
// vanished peer; ours goes through socket.h, which never does.
int bioWrite(BIO* b, const char* data, int len) {
    const TlsLink* t = static_cast<const TlsLink*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    long n = socketSendSome(t->socket, data, static_cast<size_t>(len));
    if (n == 0) {
        BIO_set_retry_write(b);
        return -1;
    }
    return n < 0 ? -1 : static_cast<int>(n);
}

int bioRead(BIO* b, char* buf, int cap) {
    TlsLink* t = static_cast<TlsLink*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    long n = socketRecvSome(t->socket, buf, static_cast<size_t>(cap));
    if (n == kSocketWouldBlock) {
        BIO_set_retry_read(b);
        return -1;
    }
    if (n == 0) t->peerClosed = true;
    return n < 0 ? -1 : static_cast<int>(n);
}

long bioCtrl(BIO* b, int cmd, long, void*) {
    if (cmd == BIO_CTRL_FLUSH) return 1;
    if (cmd == BIO_CTRL_EOF) return static_cast<const TlsLink*>(BIO_get_data(b))->peerClosed ? 1 : 0;
    return 0;
}

int bioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socketBioMethod() {
    static BIO_METHOD* method = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        if (!m) return;
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        method = m;
    });
    return method;
}

// The reason of the oldest queued OpenSSL error, or fallback.
std::string sslReason(const char* fallback) {
    unsigned long e = ERR_peek_error();
    const char* r = e ? ERR_reason_error_string(e) : nullptr;
    ERR_clear_error();
    return r ? r : fallback;
}

bool isIpLiteral(const char* host) {
    unsigned char addr[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1;
}

// Every regular file of dir, by name; none when it is missing.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (dir.empty()) return files;
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

void freeLink(TlsLink* t) {
    for (X509* c : t->pinned) X509_free(c);
    SSL_free(t->ssl);
    SSL_CTX_free(t->ctx);
    delete t;
}

// Every certificate in a PEM file; false when it holds none.
bool readPinned(const std::string& file, std::vector<X509*>& out) {
    BIO* in = BIO_new_file(file.c_str(), "r");
    if (!in) return false;
    size_t before = out.size();
    while (X509* c = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) out.push_back(c);
    BIO_free(in);
    ERR_clear_error();
    return out.size() > before;
}

// The failures that only say no authority vouches for the chain.
bool chainUnvouched(int err) {
    switch (err) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return true;
    default:
        return false;
    }
}

// A server whose own certificate is pinned needs no authority; its name and
// dates are checked all the same, as OpenSSL reports them separately.
int verifyPinned(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    if (!chainUnvouched(X509_STORE_CTX_get_error(store))) return 0;
    const SSL* ssl =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const TlsLink* t = ssl ? static_cast<const TlsLink*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!t || !leaf) return 0;
    for (X509* c : t->pinned) {
        if (X509_cmp(c, leaf) != 0) continue;
        // A leaf no one signed for us may skip OpenSSL's own date check.
        if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_NOT_YET_VALID);
            return 0;
        }
        if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_HAS_EXPIRED);
            return 0;
        }
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    return 0;
}

// What an SSL call's failure means for the caller.
int failureKind(TlsLink* t, int rc) {
    int err = SSL_get_error(t->ssl, rc);
    t->wantWrite = err == SSL_ERROR_WANT_WRITE;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return err;
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) t->why = socketLastError();
    else t->why = sslReason("TLS error");
    ERR_clear_error();
    return err;
}

}  // namespace

TlsLink* tlsOpen(SocketHandle s, const char* host, const std::string& trustedDir,
                 std::vector<std::string>& skipped, std::string& why) {
    ERR_clear_error();
    BIO_METHOD* method = socketBioMethod();
    TlsLink* t = new (std::nothrow) TlsLink{s, nullptr, nullptr, false, false, false, std::string(), {}};
    if (!t || !method || !host) {
        delete t;
        why = "cannot set up TLS";
        return nullptr;
    }
    t->ctx = SSL_CTX_new(TLS_client_method());
    if (!t->ctx || !SSL_CTX_set_min_proto_version(t->ctx, TLS1_2_VERSION) ||
        !SSL_CTX_set_default_verify_paths(t->ctx)) {
        why = sslReason("cannot set up TLS");
        freeLink(t);
        return nullptr;
    }
    for (const std::string& file : filesIn(trustedDir)) {
        if (!readPinned(file, t->pinned)) skipped.push_back(file + ": not a PEM certificate");
    }
    SSL_CTX_set_mode(t->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A server that hangs up without a goodbye has simply closed: a half
    // line is dropped anyway.
    SSL_CTX_set_options(t->ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A certificate in the trusted folder is pinned: the server's own must be
    // one of them. Loaded as authorities they would vouch for every host (a
    // certificate from `openssl req -x509` says CA:TRUE).
    SSL_CTX_set_verify(t->ctx, SSL_VERIFY_PEER, verifyPinned);

    t->ssl = SSL_new(t->ctx);
    BIO* bio = BIO_new(method);
    if (!t->ssl || !bio) {
        BIO_free(bio);
        why = sslReason("cannot set up TLS");
        freeLink(t);
        return nullptr;
    }
    BIO_set_data(bio, t);
    SSL_set_bio(t->ssl, bio, bio);
    SSL_set_app_data(t->ssl, t);
    X509_VERIFY_PARAM* param = SSL_get0_param(t->ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                                   : X509_VERIFY_PARAM_set1_host(param, host, 0) == 1 &&
                                         SSL_set_tlsext_host_name(t->ssl, host) == 1;
    if (!named) {
        why = sslReason("bad host name");
        freeLink(t);
        return nullptr;
    }
    SSL_set_connect_state(t->ssl);
    return t;
}

TlsStep tlsHandshake(TlsLink* t) {
    ERR_clear_error();
    int rc = SSL_do_handshake(t->ssl);
    if (rc == 1) {
        t->handshaken = true;
        t->wantWrite = false;
        return kTlsDone;
    }
    int err = failureKind(t, rc);
    if (err == SSL_ERROR_WANT_READ) return kTlsWantRead;
    if (err == SSL_ERROR_WANT_WRITE) return kTlsWantWrite;
    long verdict = SSL_get_verify_result(t->ssl);
    if (verdict != X509_V_OK) {
        t->why = X509_verify_cert_error_string(verdict);
        return kTlsUntrusted;
    }
    return kTlsFailed;
}

long tlsSendSome(TlsLink* t, const char* data, size_t len) {
    if (len == 0) return 0;
    ERR_clear_error();
    size_t done = 0;
    if (SSL_write_ex(t->ssl, data, len, &done) == 1) {
        t->wantWrite = false;
        return static_cast<long>(done);
    }
    int err = failureKind(t, 0);
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

long tlsRecvSome(TlsLink* t, char* buf, size_t cap) {
    ERR_clear_error();
    size_t got = 0;
    if (SSL_read_ex(t->ssl, buf, cap, &got) == 1) {
        t->wantWrite = false;
        return static_cast<long>(got);
    }
    int err = SSL_get_error(t->ssl, 0);
    if (err == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return 0;
    }
    err = failureKind(t, 0);
    return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ? kSocketWouldBlock : -1;
}

bool tlsWantsWrite(const TlsLink* t) { return t->wantWrite; }

const char* tlsWhy(const TlsLink* t) { return t->why.c_str(); }

const char* tlsVersion(const TlsLink* t) { return SSL_get_version(t->ssl); }

void tlsClose(TlsLink* t) {
    if (!t) return;
    ERR_clear_error();
    // One try, never a wait: the socket is closed right after.
    if (t->handshaken) SSL_shutdown(t->ssl);
    ERR_clear_error();
    freeLink(t);
}
