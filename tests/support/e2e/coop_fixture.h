// Two games in one room: the real server behind a UDP relay that delays,
// jitters and loses the room's datagrams, and the lines the games write
// when they join, see a kill, a wave or a lost link.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/online_fixture.h"
#include "udp_relay.h"

// The game card online, at 800x600: "Вместе" left of "Одному", the code
// field and its button on the row below.
const int kTogetherX = 325, kTogetherY = 209;
const int kCodeFieldX = 298, kCodeFieldY = 265;
const int kJoinX = 420, kJoinY = 265;

// A bad but playable link each way: 150 ms round trip with jitter and loss.
const int kRelayDelayMs = 75, kRelayJitterMs = 10;
const double kRelayLoss = 0.02;

const double kRoomWaitSeconds = 30;

const char kJoinedLine[] = "[ROOM] joined ";
const char kKillLine[] = "[ROOM] zombie ";
const char kWaveLine[] = "[ROOM] wave ";
const char kNoRoomsLine[] = "[ROOM] this build cannot play in rooms";

// A loopback UDP port free at this moment, for the server's rooms: the
// relay has to know it before the server starts, which has to know the
// relay's.
inline int freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Every line of text that starts with prefix, in order.
inline std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// The room code of the first "[ROOM] joined K7QX as slot N" line; empty
// without one.
inline std::string joinedCode(const std::string& out) {
    std::vector<std::string> lines = linesStarting(out, kJoinedLine);
    if (lines.empty()) return "";
    std::string rest = lines[0].substr(sizeof kJoinedLine - 1);
    return rest.substr(0, rest.find(' '));
}

class CoopTest : public OnlineTest {
protected:
    UdpRelay relay;

    void TearDown() override {
        udpRelayStop(relay);
        OnlineTest::TearDown();
    }

    // The server with its rooms behind the relay, on ports of its own, and
    // with the developer's keys honoured in its rooms (F3 clears a wave).
    void startRoomServer() {
        int roomPort = freeUdpPort();
        ASSERT_GT(roomPort, 0);
        relay.up = {kRelayDelayMs, kRelayJitterMs, kRelayLoss, 0};
        relay.down = {kRelayDelayMs, kRelayJitterMs, kRelayLoss, 0};
        ASSERT_TRUE(udpRelayStart(relay, roomPort));
        server.port = startTestServer(server.proc, dir + "/server.db",
                                      {"--room-port", std::to_string(roomPort), "--room-public-port",
                                       std::to_string(relay.port), "--dev"});
        ASSERT_GT(server.port, 0) << procOutput(server.proc);
        env.push_back(serverAt(server.port));
    }

    std::string out() { return readFile(game.outPath); }
    std::string otherOut() { return readFile(other.game.outPath); }

    // Until text shows in a game's output; the output as it stands then.
    bool waitOutput(Game& g, const std::string& text, double seconds = kRoomWaitSeconds) {
        return waitUntil(seconds, [&] { return readFile(g.outPath).find(text) != std::string::npos; });
    }

    // The second player registers and lands on the menu.
    void otherRegistersToMenu(const char* name, const char* pass) {
        ASSERT_NO_FATAL_FAILURE(startOther());
        ASSERT_TRUE(otherWaitFor(onlineSignIn, "signin")) << "the server is reached";
        ASSERT_TRUE(otherClick(485, 194));   // "Регистрация"
        ASSERT_TRUE(otherClick(400, 266));
        ASSERT_TRUE(otherInput(std::string("type --delay 25 ") + name));
        ASSERT_TRUE(otherClick(400, 324));
        ASSERT_TRUE(otherInput(std::string("type --delay 25 ") + pass));
        ASSERT_TRUE(otherPressUntil("Return", onMenu, "menu"));
    }

    // The second player types the room's code on the card and joins.
    void otherJoinsByCode(const std::string& code) {
        ASSERT_TRUE(otherClick(kCodeFieldX, kCodeFieldY));
        ASSERT_TRUE(otherInput("type --delay 40 " + code));
        ASSERT_TRUE(otherClick(kJoinX, kJoinY));
        ASSERT_TRUE(otherWaitFor(inPlay, "room-play")) << "the code leads into play";
    }
};
