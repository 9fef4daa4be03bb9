#include "game/presence.h"

#include <cstring>
#include <mutex>
#include <string>

#include "game/loop.h"
#include "game/remote.h"
#include "net/network.h"

void presenceReport(LoopState& s, uint32_t now) {
    if ((uint32_t)(now - s.lastNet) <= 100) return;
    net.sendMove(player.x, player.y, player.z, player.yaw);
    s.lastNet = now;
}

void presenceFrame(LoopState& s, bool connected, uint32_t now) {
    if (!connected || gameState != kStatePlaying) return;
    presenceReport(s, now);
    presenceIntake(s, now);
}

void pushChatLine(const ChatMsg& m) {
    if (localChatMsgs.size() > (size_t)kMaxChatLines - 1) localChatMsgs.erase(localChatMsgs.begin());
    localChatMsgs.push_back(m);
}

void presenceIntake(LoopState& s, uint32_t now) {
    std::lock_guard<std::mutex> lock(net.mtx);
    for (const NetPlayer& p : net.joinedPlayers) s.remotePlayers[p.username] = remoteJoined(p, now);
    for (const std::string& name : net.leftNames) s.remotePlayers.erase(name);
    for (const NetPlayer& p : net.movedPlayers) {
        auto it = s.remotePlayers.find(p.username);
        if (it != s.remotePlayers.end()) remoteReported(it->second, p, now);
    }
    net.joinedPlayers.clear();
    net.leftNames.clear();
    net.movedPlayers.clear();
    for (const ChatMsg& m : net.chatLines) pushChatLine(m);
    net.chatLines.clear();
}

void chatSendLine() {
    net.sendChat(chatInput);
    ChatMsg m;
    memset(&m, 0, sizeof m);
    copyText(m.username, sizeof m.username, net.username);
    copyText(m.msg, sizeof m.msg, chatInput);
    pushChatLine(m);
    chatInput[0] = 0;
    chatOpen = false;
    setMouseCapture(!shopOpen);
}
