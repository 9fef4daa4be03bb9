// The lobby of rooms over the line link: the three requests as they go out,
// the ticket, refusal and list as they come in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/network.h"
#include "net/protocol.h"

namespace {

// 32 hex digits, two per byte of the token; the well-formed ticket test expects them as the bytes
// 0x00, 0x11 through 0xff in order.
const char kGoodToken[] = "00112233445566778899aabbccddeeff";

std::string ticketLine(const std::string& code, const std::string& token, const std::string& port,
                       const std::string& size, const std::string& slot) {
    // The number fields are spliced in unquoted, so a row can pass a quoted value such as "x" or a
    // negative.
    return "{\"type\":\"room_ticket\",\"data\":{\"code\":\"" + code + "\",\"token\":\"" + token +
           "\",\"port\":" + port + ",\"size\":" + size + ",\"slot\":" + slot + "}}";
}

}  // namespace

TEST(RoomLobbyBuild, RequestsAsTheServerReadsThem) {
    struct Row {
        std::string got, want;
    };
    const std::vector<Row> rows = {
        {msgRoomJoin(""), "{\"type\":\"room_join\",\"data\":{\"code\":\"\"}}"},
        {msgRoomJoin("K7QX"), "{\"type\":\"room_join\",\"data\":{\"code\":\"K7QX\"}}"},
        {msgRoomJoin(nullptr), "{\"type\":\"room_join\",\"data\":{\"code\":\"\"}}"},
        // A room of one; what the body owns is the server's to say.
        {msgRoomJoin("K7QX", true), "{\"type\":\"room_join\",\"data\":{\"code\":\"K7QX\",\"solo\":true}}"},
        {msgRoomJoin("", true), "{\"type\":\"room_join\",\"data\":{\"code\":\"\",\"solo\":true}}"},
        {msgRoomJoin("", false), "{\"type\":\"room_join\",\"data\":{\"code\":\"\"}}"},
        // Whatever the field holds goes escaped: the server judges the code.
        {msgRoomJoin("a\"b"), "{\"type\":\"room_join\",\"data\":{\"code\":\"a\\\"b\"}}"},
        {msgRoomLeave(), "{\"type\":\"room_leave\",\"data\":{}}"},
        {msgRoomList(), "{\"type\":\"room_list\",\"data\":{}}"},
    };
    // The builders' output is compared as exact text, key order and absence of blanks included.
    for (const Row& r : rows) EXPECT_EQ(r.want, r.got);
}

TEST(RoomLobbyTicket, AWellFormedTicketGivesItsParts) {
    LobbyTicket t = {};
    std::string why;
    // On refusal, why holds the reason, printed here if the ticket is wrongly refused.
    ASSERT_TRUE(roomTicketFrom(ticketLine("K7QX", kGoodToken, "5004", "4", "1"), t, why)) << why;
    EXPECT_STREQ("K7QX", t.code);
    const uint8_t want[kRoomTokenBytes] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, memcmp(want, t.token, sizeof want));
    EXPECT_EQ(5004, t.port);
    EXPECT_EQ(4, t.size);
    EXPECT_EQ(1, t.slot);
}

TEST(RoomLobbyTicket, MalformedTicketsAreRefused) {
    struct Row {
        const char* what;
        std::string line;
    };
    // Refused per the rows: a token that is not exactly 32 hex digits, a code with O or of 3
    // characters, port 0 or 65536, size 0 or 9, and a slot outside 0 to size - 1 or missing.
    const std::vector<Row> rows = {
        {"token with a non-hex digit", ticketLine("K7QX", "00112233445566778899aabbccddeefg", "5004", "4", "1")},
        {"token one digit short", ticketLine("K7QX", "00112233445566778899aabbccddeef", "5004", "4", "1")},
        {"token one digit long", ticketLine("K7QX", "00112233445566778899aabbccddeeff0", "5004", "4", "1")},
        {"token with a blank", ticketLine("K7QX", "00112233445566778899aabbccddee f", "5004", "4", "1")},
        {"empty token", ticketLine("K7QX", "", "5004", "4", "1")},
        {"code with O", ticketLine("K7OX", kGoodToken, "5004", "4", "1")},
        {"code too short", ticketLine("K7Q", kGoodToken, "5004", "4", "1")},
        {"port zero", ticketLine("K7QX", kGoodToken, "0", "4", "1")},
        {"port too big", ticketLine("K7QX", kGoodToken, "65536", "4", "1")},
        {"port not a number", ticketLine("K7QX", kGoodToken, "\"x\"", "4", "1")},
        {"size zero", ticketLine("K7QX", kGoodToken, "5004", "0", "0")},
        {"size too big", ticketLine("K7QX", kGoodToken, "5004", "9", "1")},
        {"slot past the size", ticketLine("K7QX", kGoodToken, "5004", "4", "4")},
        {"slot negative", ticketLine("K7QX", kGoodToken, "5004", "4", "-1")},
        {"no slot", "{\"type\":\"room_ticket\",\"data\":{\"code\":\"K7QX\",\"token\":\"" + std::string(kGoodToken) +
                        "\",\"port\":5004,\"size\":4}}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LobbyTicket t = {};
        // A marker value: a refused ticket must leave the output untouched.
        t.port = 77;
        std::string why;
        EXPECT_FALSE(roomTicketFrom(r.line, t, why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(77, t.port) << "a refused ticket fills nothing";
    }
}

TEST(RoomLobbyTicket, ALowercaseCodeIsTakenAsCapitals) {
    LobbyTicket t = {};
    std::string why;
    ASSERT_TRUE(roomTicketFrom(ticketLine("k7qx", kGoodToken, "5004", "2", "0"), t, why)) << why;
    EXPECT_STREQ("K7QX", t.code);
}

TEST(RoomLobbyInbox, TicketRefusalAndListAreFiled) {
    Network n;
    // handleMsg files each message into the Network fields by its type.
    n.handleMsg(ticketLine("K7QX", kGoodToken, "5010", "4", "2"));
    {
        // Taken under mtx, the lock guarding these fields.
        std::lock_guard<std::mutex> lock(n.mtx);
        ASSERT_TRUE(n.roomTicketIn);
        EXPECT_STREQ("K7QX", n.roomTicket.code);
        EXPECT_EQ(5010, n.roomTicket.port);
        EXPECT_EQ(2, n.roomTicket.slot);
        EXPECT_FALSE(n.roomRefusedIn);
    }
    n.handleMsg("{\"type\":\"room_refused\",\"data\":{\"reason\":\"full\",\"message\":\"Комната заполнена\"}}");
    EXPECT_TRUE(n.roomRefusedIn);
    // The refusal message is kept as its UTF-8 text.
    EXPECT_EQ("Комната заполнена", n.roomRefusedMessage);
    n.handleMsg("{\"type\":\"room_list\",\"data\":{\"rooms\":[{\"code\":\"K7QX\",\"players\":2,\"size\":4,\"wave\":1},"
                "{\"code\":\"bad!\",\"players\":1,\"size\":4,\"wave\":1},"
                "{\"code\":\"ABCD\",\"players\":3,\"size\":8,\"wave\":5}]}}");
    ASSERT_TRUE(n.roomListIn);
    ASSERT_EQ(2u, n.roomListing.size()) << "the room with a malformed code is left out";
    EXPECT_STREQ("K7QX", n.roomListing[0].code);
    EXPECT_EQ(2, n.roomListing[0].players);
    EXPECT_EQ(4, n.roomListing[0].size);
    EXPECT_EQ(1, n.roomListing[0].wave);
    EXPECT_STREQ("ABCD", n.roomListing[1].code);
    EXPECT_EQ(5, n.roomListing[1].wave);
}

TEST(RoomLobbyInbox, ABadTicketIsARefusalNotATicket) {
    Network n;
    // The token starts with non-hex digits.
    n.handleMsg(ticketLine("K7QX", "zz112233445566778899aabbccddeeff", "5004", "4", "1"));
    EXPECT_FALSE(n.roomTicketIn);
    // A ticket that fails validation is filed as a refusal carrying a reason, and no ticket is
    // set.
    EXPECT_TRUE(n.roomRefusedIn);
    EXPECT_FALSE(n.roomRefusedMessage.empty());
}
