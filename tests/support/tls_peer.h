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
#include <cstdlib>
#include <string>
#include <thread>

#include "process.h"

const char kOpensslBin[] = "/usr/bin/openssl";
const int kTlsPeerStartMs = 20000;   // generous: a key takes a second at most
const char kTlsPeerListening[] = "ACCEPT 127.0.0.1:";

// A self-signed certificate and its key in dir as name.pem and name.key,
// for the names and addresses in subjectAltName ("IP:127.0.0.1,DNS:localhost").
inline bool makeSelfSignedCert(const std::string& dir, const std::string& name, const std::string& commonName,
                               const std::string& subjectAltName) {
    Proc p;
    Launch l;
    l.argv = {kOpensslBin, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + commonName,
              "-addext", "subjectAltName=" + subjectAltName, "-days", "2",
              "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem"};
    l.collect = true;
    return procStart(p, l) && procWait(p, kTlsPeerStartMs) == 0;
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
