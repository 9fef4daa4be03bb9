#include "game/presence.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "game/loop.h"
#include "game/notices.h"
#include "game/remote.h"
#include "game/signin.h"
#include "net/network.h"

void presenceReport(LoopState& s, uint32_t now) {
    if ((uint32_t)(now - s.lastNet) <= 100) return;
    const Player& player = localPlayer().body;
    net.sendMove(player.x, player.y, player.z, player.yaw);
    s.lastNet = now;
}

void presenceFrame(LoopState& s, bool live, uint32_t now) {
    if (!live || gameState != kStatePlaying) return;
    presenceReport(s, now);
    presenceIntake(s, now);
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

void presenceIntake(LoopState& s, uint32_t now) {
    std::lock_guard<std::mutex> lock(net.mtx);
    std::vector<std::string> newcomers;
    for (const NetPlayer& p : net.joinedPlayers) {
        if (!s.remotePlayers.count(p.username)) newcomers.push_back(p.username);
        s.remotePlayers[p.username] = remoteJoined(p, now);
    }
    for (const std::string& name : net.leftNames) s.remotePlayers.erase(name);
    for (const NetPlayer& p : net.movedPlayers) {
        auto it = s.remotePlayers.find(p.username);
        if (it != s.remotePlayers.end()) remoteReported(it->second, p, now);
    }
    // Counted after the leaves, so one leaving makes room for one joining in
    // the same batch.
    size_t turnedAway = 0;
    for (auto it = newcomers.rbegin(); it != newcomers.rend() && s.remotePlayers.size() > kMaxRemotePlayers; ++it)
        turnedAway += s.remotePlayers.erase(*it);
    if (turnedAway)
        fprintf(stderr, "[NET] %zu joining player(s) not shown: %zu already are, the most there is room for\n",
                turnedAway, kMaxRemotePlayers);
    net.joinedPlayers.clear();
    net.leftNames.clear();
    net.movedPlayers.clear();
    for (ChatMsg m : net.chatLines) {
        // The server's own lines in the player's language.
        if (m.code[0]) copyText(m.msg, sizeof m.msg, noticeText(chatNotice(m)).c_str());
        pushChatLine(m);
    }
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
