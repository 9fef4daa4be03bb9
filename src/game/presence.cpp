#include "game/presence.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "game/loop.h"
#include "game/signin.h"
#include "net/network.h"

void presenceReport(LoopState& s, uint32_t now) {
    if ((uint32_t)(now - s.lastNet) <= 100) return;
    net.sendMove(player.x, player.y, player.z, player.yaw);
    s.lastNet = now;
}

void presenceFrame(LoopState& s, bool live, uint32_t now) {
    if (!live || gameState != kStatePlaying) return;
    presenceReport(s, now);
    presenceIntake(s);
}

// The console copy of a chat line; control characters (a terminal's escape
// sequences among them) are not passed on.
static void logChatLine(const ChatMsg& m) {
    printf("[CHAT] %s: %s%s\n", printableText(m.username).c_str(), printableText(m.msg).c_str(),
           m.undelivered ? " (not delivered)" : "");
}

void pushChatLine(const ChatMsg& m) {
    logChatLine(m);
    if (localChatMsgs.size() > (size_t)kMaxChatLines - 1) localChatMsgs.erase(localChatMsgs.begin());
    localChatMsgs.push_back(m);
}

void presenceIntake(LoopState& s) {
    std::lock_guard<std::mutex> lock(net.mtx);
    for (const NetPlayer& p : net.joinedPlayers) s.remotePlayers[p.username] = p;
    for (const std::string& name : net.leftNames) s.remotePlayers.erase(name);
    for (const NetPlayer& p : net.movedPlayers) {
        auto it = s.remotePlayers.find(p.username);
        if (it != s.remotePlayers.end()) it->second = p;
    }
    net.joinedPlayers.clear();
    net.leftNames.clear();
    net.movedPlayers.clear();
    for (const ChatMsg& m : net.chatLines) pushChatLine(m);
    net.chatLines.clear();
}

void chatSendLine() {
    ChatMsg m;
    memset(&m, 0, sizeof m);
    // Offline play has nobody to deliver to; online, a line the server
    // cannot take now is shown as not delivered rather than lost unseen.
    if (session.online) m.undelivered = !sessionLive() || !net.sendChat(chatInput);
    copyText(m.username, sizeof m.username, net.username);
    copyText(m.msg, sizeof m.msg, chatInput);
    pushChatLine(m);
    chatInput[0] = 0;
    chatOpen = false;
    setMouseCapture(!shopOpen);
}
