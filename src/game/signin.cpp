#include "game/signin.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/text.h"
#include "game/notices.h"
#include "game/presence.h"
#include "game/progress.h"
#include "lang/lang.h"
#include "net/network.h"
#include "net/ping.h"
#include "platform/crypto.h"
#include "store/autologin.h"
#include "store/db.h"
#include "store/db_worker.h"
#include "store/server_choice.h"

namespace {

// What the local database said of a sign-in or a registration.
enum OfflineOutcome {
    kOfflineSignedIn,
    kOfflineNameTaken,
    kOfflineRegisterFailed,
    kOfflineWrongPassword,
};

// An offline check is on the database thread; the server's answer is not
// what the form waits for.
bool offlinePending = false;
// The form waits for the connection attempts before it is sent.
bool submitQueued = false;
uint32_t submitQueuedAt = 0;
// The request on the server: when it went, on which connection.
uint32_t requestSentAt = 0;
uint32_t requestEpoch = 0;
// The sign-in a lost connection signs in with again, in memory only, and
// the server that accepted it: the only one it goes to.
std::string sessionUser, sessionPass;
ServerAddress sessionServer;
uint32_t reloginSentAt = 0;
// The field text the network was last started with.
std::string serverInUse;
// The form being submitted is the remembered sign-in, not the player's typing.
bool submitRemembered = false;
// The server has taken the sign-in; its progress line is awaited, up to the
// answer to the probe sent after it.
bool progressAwaited = false;

void setMsg(const char* text) { copyText(loginMsg, sizeof loginMsg, text); }

void wipe(std::string& secret) {
    if (!secret.empty()) wipeBytes(&secret[0], secret.size());
}

void clearAnswer() {
    std::lock_guard<std::mutex> lock(net.mtx);
    net.loginOk = false;
    net.loginDone = false;
    net.progressIn = false;
}

ServerAddress connectedServer() {
    std::lock_guard<std::mutex> lock(net.mtx);
    return net.peer;
}

// Connected to the server the field names (the chosen one or the default
// host), not to a stand-in dialled because that one could not be reached.
bool onServerInUse() {
    ServerAddress named;
    return parseServerAddress(serverInUse.c_str(), kServerPort, kServerTlsPort, named) &&
           sameServer(named, connectedServer());
}

// Every sign-in ends here once the account's progress is in.
void finishSignIn(const std::string& user, std::string pass, const Progress& p, bool online, int keeper) {
    loginWaiting = false;
    applyProgress(p);
    progressKeeper = keeper;
    loginSucceeded(user.c_str(), pass.c_str());
    session = NetSession();
    session.online = online;
    if (online) {
        wipe(sessionPass);
        sessionUser = user;
        sessionPass = pass;
        sessionServer = connectedServer();
        session.epoch = net.epoch;
        net.joinGame();
    }
    wipe(pass);
}

void failWaiting(const char* message) {
    loginWaiting = false;
    setMsg(message);
}

std::string untrustedWhy() {
    std::lock_guard<std::mutex> lock(net.mtx);
    return net.untrustedWhy;
}

// The chosen TLS server's certificate was refused: the player asked for
// that server and no other, so no offline sign-in stands in for it.
bool refusedAsUntrusted() {
    std::string why = untrustedWhy();
    if (why.empty()) return false;
    failWaiting((tr("Server certificate not trusted: ") + why).c_str());
    return true;
}

// The form goes out now: to the server when one is connected, else offline.
void sendForm(uint32_t now) {
    if (!net.connected && refusedAsUntrusted()) return;
    // Anyone may listen on the stand-in; a password the player did not type
    // for it now is not handed to it.
    if (net.connected && submitRemembered && !onServerInUse()) {
        printf("[NET] The remembered sign-in is not sent to %s, a stand-in for %s; signing in offline\n",
               serverAddressText(connectedServer()).c_str(), serverInUse.c_str());
        loginSubmitOffline();
        return;
    }
    if (net.connected) {
        clearAnswer();
        requestSentAt = now;
        requestEpoch = net.epoch;
        bool sent = loginIsRegister ? net.reg(loginUser, loginPass) : net.login(loginUser, loginPass);
        if (sent) return;
    }
    loginSubmitOffline();
}

}  // namespace

void serverStartUp(const char* envText) {
    ServerAddress a;
    std::string chosen;
    if (envText && *envText) {
        if (parseServerAddress(envText, kServerPort, kServerTlsPort, a)) chosen = envText;
        else fprintf(stderr, "[NET] BRAKVEL_SERVER \"%s\" is not host[:port] or tls://host[:port]; ignored\n", envText);
    }
    std::string remembered;
    if (chosen.empty() && loadServerChoice(remembered)) {
        if (parseServerAddress(remembered.c_str(), kServerPort, kServerTlsPort, a)) chosen = remembered;
        else fprintf(stderr, "[NET] The remembered server \"%s\" is not host[:port] or tls://host[:port]; ignored\n",
                     remembered.c_str());
    }
    if (chosen.empty()) {
        serverInUse = BRAKVEL_DEFAULT_SERVER_HOST;
        net.start(serversToDial(nullptr));
    } else {
        serverInUse = chosen;
        net.start(serversToDial(&a));
    }
    copyText(loginServer, sizeof loginServer, serverInUse.c_str());
}

bool serverFieldApply() {
    if (serverInUse == loginServer) return true;
    ServerAddress a;
    if (!parseServerAddress(loginServer, kServerPort, kServerTlsPort, a)) {
        setMsg(tr("Server: enter host[:port] or tls://host[:port]"));
        fprintf(stderr, "[NET] \"%s\" is not host[:port] or tls://host[:port]\n", loginServer);
        return false;
    }
    serverInUse = loginServer;
    loginMsg[0] = 0;
    std::string text = serverInUse;
    // Written whole, with a disk flush: not on the frame.
    dbPost([text] {
        if (!saveServerChoice(text)) fprintf(stderr, "[NET] Cannot remember the server \"%s\"\n", text.c_str());
    });
    printf("[NET] Server set to %s\n", serverAddressText(a).c_str());
    net.start(serversToDial(&a));
    return true;
}

static void submitForm(uint32_t now, bool remembered) {
    submitRemembered = remembered;
    progressAwaited = false;
    if (!loginUser[0] || !loginPass[0]) {
        setMsg(tr("Enter username and password"));
        return;
    }
    if (!serverFieldApply()) return;
    // The player may have trusted the refused certificate since: dial again.
    ServerAddress a;
    if (!net.connected && !net.dialling && !untrustedWhy().empty() &&
        parseServerAddress(serverInUse.c_str(), kServerPort, kServerTlsPort, a))
        net.start(serversToDial(&a));
    loginWaiting = true;
    loginMsg[0] = 0;
    submitQueued = net.dialling;
    if (submitQueued) {
        submitQueuedAt = now;
        return;
    }
    sendForm(now);
}

void loginSubmit(uint32_t now) { submitForm(now, false); }

void loginSubmitRemembered(uint32_t now) { submitForm(now, true); }

static void progressPoll(uint32_t now);

void loginPoll(uint32_t now) {
    if (gameState != kStateSignIn || !loginWaiting || offlinePending) return;
    if (progressAwaited) {
        progressPoll(now);
        return;
    }
    if (submitQueued) {
        if (net.dialling && now - submitQueuedAt < kSignInConnectWaitMs) return;
        submitQueued = false;
        sendForm(now);
        return;
    }
    bool ok = false, done = false;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        done = net.loginDone;
        ok = net.loginOk;
        message = noticeText(net.loginNotice);
        // Taken: the form waits on for the progress, not for another answer.
        net.loginDone = false;
    }
    if (!done) {
        if (!net.connected || net.epoch != requestEpoch) failWaiting(tr("Connection to the server lost"));
        else if (now - requestSentAt >= kSignInAnswerMs) failWaiting(tr("No answer from the server"));
        return;
    }
    if (!ok) {
        failWaiting(message.c_str());
        return;
    }
    // The server has said yes. A server that keeps progress sends its
    // progress line right after; one that does not answers the room list
    // asked now with nothing before it.
    progressAwaited = true;
    net.roomList();
}

// Once a frame while the server's progress line is awaited.
static void progressPoll(uint32_t now) {
    bool progressIn = false, probeAnswered = false;
    Progress fromServer = {};
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        progressIn = net.progressIn;
        probeAnswered = net.roomListsIn != net.roomListsAtSignIn;
        if (progressIn) {
            fromServer = net.progress;
            net.progressIn = false;
        }
    }
    if (!progressIn && (!net.connected || net.epoch != requestEpoch)) {
        progressAwaited = false;
        failWaiting(tr("Connection to the server lost"));
        return;
    }
    int source = signInProgressSource(progressIn, probeAnswered, now - requestSentAt, kSignInAnswerMs);
    if (source == kSignInProgressWait) return;
    progressAwaited = false;
    std::string user = loginUser, pass = loginPass;
    if (source == kSignInProgressServer) {
        printf("[NET] Progress of %s is the server's\n", consoleText(user.c_str()).c_str());
        finishSignIn(user, pass, fromServer, true, kKeptByServer);
        wipe(pass);
        return;
    }
    // A server that keeps no progress: the account's own on this machine,
    // read on the database thread.
    printf("[NET] The server keeps no progress; %s plays on this machine's\n", consoleText(user.c_str()).c_str());
    offlinePending = true;
    auto progress = std::make_shared<Progress>();
    dbPost([user, progress] { dbLoadProgress(user.c_str(), *progress); },
           [user, pass, progress]() mutable {
               offlinePending = false;
               finishSignIn(user, pass, *progress, true, kKeptHere);
               wipe(pass);
           });
}

void loginSubmitOffline() {
    loginWaiting = true;
    loginMsg[0] = 0;
    offlinePending = true;
    struct Check {
        std::string user, pass;
        bool reg;
        OfflineOutcome outcome;
        Progress progress;
    };
    auto c = std::make_shared<Check>();
    c->user = loginUser;
    c->pass = loginPass;
    c->reg = loginIsRegister;
    c->outcome = kOfflineWrongPassword;
    c->progress = Progress();
    dbPost(
        [c] {
            if (c->reg) {
                if (dbUserExists(c->user.c_str())) c->outcome = kOfflineNameTaken;
                else if (!dbRegister(c->user.c_str(), c->pass)) c->outcome = kOfflineRegisterFailed;
                else c->outcome = kOfflineSignedIn;
            } else {
                c->outcome = dbLogin(c->user.c_str(), c->pass) ? kOfflineSignedIn : kOfflineWrongPassword;
            }
            if (c->outcome == kOfflineSignedIn) dbLoadProgress(c->user.c_str(), c->progress);
        },
        [c] {
            offlinePending = false;
            switch (c->outcome) {
            case kOfflineSignedIn: finishSignIn(c->user, c->pass, c->progress, false, kKeptHere); break;
            case kOfflineNameTaken: setMsg(tr("Username already taken")); break;
            case kOfflineRegisterFailed: setMsg(tr("Registration failed")); break;
            case kOfflineWrongPassword: setMsg(tr("Wrong username or password")); break;
            }
            if (c->outcome != kOfflineSignedIn) loginWaiting = false;
            wipe(c->pass);
        });
}

void loginSucceeded(const char* user, const char* pass) {
    // Sealing the password and writing it whole takes a disk flush.
    std::string u = user, p = pass;
    dbPost([u, p]() mutable {
        saveAutoLogin(u.c_str(), p.c_str());
        wipe(p);
    });
    copyText(net.username, sizeof net.username, user);
    gameState = kStateMenu;
}

// The server ended the session: most likely the same account signed in on
// another machine. Dialling back would sign in again and push that one out
// in turn, so the game plays on offline. The server's own chat line saying
// why is shown first.
static void sessionSignedOut(LoopState& s, const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        for (const ChatMsg& m : net.chatLines) pushChatLine(m);
        net.chatLines.clear();
        net.joinedPlayers.clear();
        net.leftNames.clear();
        net.movedPlayers.clear();
    }
    s.remotePlayers.clear();
    printf("[NET] Signed out by the server (%s); playing offline\n", printableText(why.c_str()).c_str());
    session = NetSession();
    wipe(sessionPass);
    net.stop();
}

void sessionFrame(LoopState& s, uint32_t now) {
    if (!session.online) return;
    std::string signedOut;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        signedOut.swap(net.signedOutWhy);
    }
    if (!signedOut.empty()) {
        sessionSignedOut(s, signedOut);
        return;
    }
    if (!net.connected) {
        if (!session.lost) {
            session.lost = true;
            session.relogging = false;
            s.remotePlayers.clear();
            // What the old connection left in the inboxes is gone with it.
            std::lock_guard<std::mutex> lock(net.mtx);
            net.joinedPlayers.clear();
            net.leftNames.clear();
            net.movedPlayers.clear();
            printf("[NET] Offline, reconnecting\n");
        }
        return;
    }
    if (net.epoch != session.epoch) {
        // Whoever the old connection showed, the new one lists afresh.
        s.remotePlayers.clear();
        session.epoch = net.epoch;
        ServerAddress reached = connectedServer();
        if (!sameServer(reached, sessionServer)) {
            // A stand-in answered for the server that signed us in: the
            // password is not its to see. The back-off tries again.
            printf("[NET] Reached %s, not %s that signed us in; hanging up\n", serverAddressText(reached).c_str(),
                   serverAddressText(sessionServer).c_str());
            net.drop();
            return;
        }
        session.relogging = true;
        reloginSentAt = now;
        clearAnswer();
        net.login(sessionUser.c_str(), sessionPass.c_str());
        return;
    }
    if (!session.relogging) return;
    bool ok, done;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        done = net.loginDone;
        ok = net.loginOk;
        message = noticeText(net.loginNotice);
        net.loginDone = false;
    }
    if (!done) {
        // A server that takes the connection but never answers is no server:
        // drop it and let the back-off try again.
        if (now - reloginSentAt >= kSignInAnswerMs) {
            printf("[NET] No answer to the sign-in; dropping the connection\n");
            net.drop();
        }
        return;
    }
    session.relogging = false;
    if (!ok) {
        printf("[NET] The server refused the sign-in again (%s); playing offline\n", consoleText(message.c_str()).c_str());
        session = NetSession();
        wipe(sessionPass);
        net.stop();
        return;
    }
    session.lost = false;
    net.joinGame();
    printf("[NET] Back online as %s\n", sessionUser.c_str());
}

bool sessionLive() { return session.online && !session.lost && !session.relogging && net.connected; }

namespace {

// The connection the list was asked on, and what it said.
bool listAsked = false;
uint32_t listAskedEpoch = 0;
std::vector<ServerEntry> offered;
PingRound pingRound;

}  // namespace

void serverListFrame(uint32_t now) {
    (void)now;
    if (gameState == kStateSignIn && net.connected && (!listAsked || listAskedEpoch != net.epoch)) {
        // An older server ignores the question; one ask per connection
        // stays inside the server's one a second.
        listAsked = true;
        listAskedEpoch = net.epoch;
        net.serverList();
    }
    std::vector<ServerEntry> listed;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        if (!net.serverListIn) return;
        net.serverListIn = false;
        listed.swap(net.serverListing);
    }
    offered.swap(listed);
    std::vector<ServerAddress> addresses;
    for (const ServerEntry& e : offered) {
        ServerAddress a;
        // jsonServers kept only addresses that parse; a bad one is unreachable.
        if (!parseServerAddress(e.address.c_str(), kServerPort, kServerTlsPort, a)) a = ServerAddress{"", 0};
        addresses.push_back(a);
    }
    pingStart(pingRound, addresses);
}

std::vector<ServerListRow> serverListRows() {
    std::vector<int> rtt = pingResults(pingRound);
    std::vector<ServerListRow> rows;
    for (size_t i = 0; i < offered.size(); i++) {
        const ServerEntry& e = offered[i];
        rows.push_back(ServerListRow{e.name.c_str(), e.address.c_str(), e.players, i < rtt.size() ? rtt[i] : kPingPending});
    }
    return rows;
}

void serverListStop() { pingStop(pingRound); }
