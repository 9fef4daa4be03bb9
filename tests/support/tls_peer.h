// A TLS server for the tests that is none of ours: `openssl s_server` with a
// self-signed certificate made on the spot. What it prints (handshake notes
// and every byte a client sent it) is collected; lines for the client go in
// through a named pipe on its standard input.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"

const char kOpensslBin[] = "/usr/bin/openssl";
const int kTlsPeerStartMs = 20000;   // generous: a key takes a second at most
const char kTlsPeerListening[] = "ACCEPT 127.0.0.1:";

// openssl with argv, run to its end in dir.
inline bool runOpenssl(const std::string& dir, const std::vector<std::string>& args) {
    Proc p;
    Launch l;
    l.argv = {kOpensslBin};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.dir = dir;
    l.collect = true;
    return procStart(p, l) && procWait(p, kTlsPeerStartMs) == 0;
}

// "-addext" before each of extensions ("extendedKeyUsage=clientAuth").
inline std::vector<std::string> addExtensions(const std::vector<std::string>& extensions) {
    std::vector<std::string> args;
    for (const std::string& e : extensions) args.insert(args.end(), {"-addext", e});
    return args;
}

// A self-signed certificate and its key in dir as name.pem and name.key,
// for the names and addresses in subjectAltName ("IP:127.0.0.1,DNS:localhost"),
// with any more extensions.
inline bool makeSelfSignedCert(const std::string& dir, const std::string& name, const std::string& commonName,
                               const std::string& subjectAltName, const std::vector<std::string>& extensions = {}) {
    std::vector<std::string> args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + commonName,
                                     "-addext", "subjectAltName=" + subjectAltName, "-days", "2",
                                     "-keyout", name + ".key", "-out", name + ".pem"};
    std::vector<std::string> more = addExtensions(extensions);
    args.insert(args.end(), more.begin(), more.end());
    return runOpenssl(dir, args);
}

// name.pem and name.key for 127.0.0.1, signed by authority.pem, with any
// more extensions.
inline bool makeCertSignedBy(const std::string& dir, const std::string& name, const std::string& authority,
                             const std::vector<std::string>& extensions = {}) {
    std::vector<std::string> request = {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", name + ".key",
                                        "-out", name + ".csr"};
    std::vector<std::string> more = addExtensions(extensions);
    request.insert(request.end(), more.begin(), more.end());
    return runOpenssl(dir, request) &&
           runOpenssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey",
                            authority + ".key", "-CAcreateserial", "-days", "2", "-copy_extensions", "copy", "-out",
                            name + ".pem"});
}

// name.pem and name.key for 127.0.0.1, self-signed, valid only on 1 January 2020.
inline bool makeExpiredCert(const std::string& dir, const std::string& name) {
    const std::pair<const char*, const char*> files[] = {
        {"expired.cnf",
         "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
         "default_md = sha256\npolicy = p\ncopy_extensions = copy\nunique_subject = no\n"
         "[p]\ncommonName = supplied\n"},
        {"index.txt", ""},
        {"serial", "01\n"},
    };
    for (const auto& f : files) {
        FILE* out = fopen((dir + "/" + f.first).c_str(), "w");
        if (!out) return false;
        bool written = fputs(f.second, out) >= 0;
        if (fclose(out) != 0 || !written) return false;
    }
    return runOpenssl(dir, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=IP:127.0.0.1", "-keyout", name + ".key", "-out", name + ".csr"}) &&
           runOpenssl(dir, {"ca", "-batch", "-config", "expired.cnf", "-selfsign", "-keyfile", name + ".key", "-in",
                            name + ".csr", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-out",
                            name + ".pem"});
}

struct TlsPeer {
    Proc proc;
    int port = 0;
    int toClient = -1;   // the pipe into s_server's standard input
    ~TlsPeer() {
        procKill(proc);
        if (toClient >= 0) close(toClient);
    }
};

// s_server on a free loopback port with dir/name.pem and dir/name.key.
inline bool tlsPeerStart(TlsPeer& peer, const std::string& dir, const std::string& name) {
    std::string fifo = dir + "/" + name + ".in";
    if (mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) return false;
    Launch l;
    l.argv = {"/bin/sh", "-c", "exec \"$0\" s_server -accept 127.0.0.1:0 -cert \"$1\" -key \"$2\" < \"$3\"",
              kOpensslBin, dir + "/" + name + ".pem", dir + "/" + name + ".key", fifo};
    l.collect = true;
    if (!procStart(peer.proc, l)) return false;
    // Opening for writing without a reader fails at once: try until the
    // shell has opened its end.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTlsPeerStartMs);
    while (peer.toClient < 0 && std::chrono::steady_clock::now() < end) {
        peer.toClient = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (peer.toClient < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kProcPollMs));
    }
    if (peer.toClient < 0 || fcntl(peer.toClient, F_SETFL, 0) != 0) return false;
    if (!procWaitOutput(peer.proc, kTlsPeerListening, kTlsPeerStartMs)) return false;
    std::string out = procOutput(peer.proc);
    peer.port = atoi(out.c_str() + out.find(kTlsPeerListening) + sizeof kTlsPeerListening - 1);
    return peer.port > 0;
}

// A line for the connected client (s_server passes its input on as it is).
inline bool tlsPeerSay(TlsPeer& peer, const std::string& line) {
    std::string l = line + "\n";
    return procRunning(peer.proc) && write(peer.toClient, l.data(), l.size()) == (ssize_t)l.size();
}

// Everything s_server printed so far: its notes, and what clients sent.
inline std::string tlsPeerHeard(TlsPeer& peer) { return procOutput(peer.proc); }
