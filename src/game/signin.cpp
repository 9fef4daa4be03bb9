#include "game/signin.h"

#include <mutex>
#include <string>

#include "game/world.h"
#include "net/network.h"
#include "store/autologin.h"
#include "store/db.h"

static void setMsg(const char* text) { copyText(loginMsg, sizeof loginMsg, text); }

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
    if (gameState != kStateSignIn || !loginWaiting) return;
    bool ok;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        if (!net.loginDone) return;
        ok = net.loginOk;
        message = net.loginMessage;
        if (!ok) net.loginDone = false;
    }
    loginWaiting = false;
    if (ok) {
        loginSucceeded();
        net.joinGame();
    } else {
        setMsg(message.c_str());
    }
}

void loginSubmitOffline() {
    if (loginIsRegister) {
        if (dbUserExists(loginUser)) {
            setMsg("Username already taken");
            return;
        }
        if (!dbRegister(loginUser, loginPass)) {
            setMsg("Registration failed");
            return;
        }
    } else if (!dbLogin(loginUser, loginPass)) {
        setMsg("Wrong username or password");
        return;
    }
    loginSucceeded();
}

void loginSucceeded() {
    saveAutoLogin(loginUser, loginPass);
    copyText(net.username, sizeof net.username, loginUser);
    gameState = kStateMenu;
}
