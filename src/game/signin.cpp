#include "game/signin.h"

#include <mutex>
#include <string>

#include <openssl/crypto.h>

#include "game/progress.h"
#include "game/world.h"
#include "net/network.h"
#include "store/autologin.h"
#include "store/db.h"
#include "store/db_worker.h"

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

void setMsg(const char* text) { copyText(loginMsg, sizeof loginMsg, text); }

void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
}

// Every sign-in ends here once the account's progress is in.
void finishSignIn(const std::string& user, std::string pass, const Progress& p, bool online) {
    loginWaiting = false;
    applyProgress(p);
    loginSucceeded(user.c_str(), pass.c_str());
    wipe(pass);
    if (online) net.joinGame();
}

}  // namespace

void loginSubmit() {
    if (!loginUser[0] || !loginPass[0]) {
        setMsg("Enter username and password");
        return;
    }
    if (net.connected) {
        loginWaiting = true;
        loginMsg[0] = 0;
        {
            std::lock_guard<std::mutex> lock(net.mtx);
            net.loginOk = false;
            net.loginDone = false;
        }
        if (loginIsRegister) net.reg(loginUser, loginPass);
        else net.login(loginUser, loginPass);
        return;
    }
    loginSubmitOffline();
}

void loginPoll() {
    if (gameState != kStateSignIn || !loginWaiting || offlinePending) return;
    bool ok;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        if (!net.loginDone) return;
        ok = net.loginOk;
        message = net.loginMessage;
        // Taken: the form waits on for the progress, not for another answer.
        net.loginDone = false;
    }
    if (!ok) {
        loginWaiting = false;
        setMsg(message.c_str());
        return;
    }
    // The server has said yes; the account's progress still comes from the
    // local database, on its own thread.
    offlinePending = true;
    std::string user = loginUser, pass = loginPass;
    auto progress = std::make_shared<Progress>();
    dbPost([user, progress] { dbLoadProgress(user.c_str(), *progress); },
           [user, pass, progress]() mutable {
               offlinePending = false;
               finishSignIn(user, pass, *progress, true);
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
                else if (!dbRegister(c->user.c_str(), c->pass.c_str())) c->outcome = kOfflineRegisterFailed;
                else c->outcome = kOfflineSignedIn;
            } else {
                c->outcome = dbLogin(c->user.c_str(), c->pass.c_str()) ? kOfflineSignedIn : kOfflineWrongPassword;
            }
            if (c->outcome == kOfflineSignedIn) dbLoadProgress(c->user.c_str(), c->progress);
        },
        [c] {
            offlinePending = false;
            switch (c->outcome) {
            case kOfflineSignedIn: finishSignIn(c->user, c->pass, c->progress, false); break;
            case kOfflineNameTaken: setMsg("Username already taken"); break;
            case kOfflineRegisterFailed: setMsg("Registration failed"); break;
            case kOfflineWrongPassword: setMsg("Wrong username or password"); break;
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
