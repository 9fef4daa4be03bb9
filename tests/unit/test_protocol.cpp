/*
 * Checks the client's text protocol helpers against fixed expectations. Message builders must
 * produce exact JSON text with JSON-style escaping. Lenient extractors must pull single values,
 * numbers and flat player arrays out of a received line without a full parser. The unescaper must
 * decode escapes and count the malformed ones. A strict parser from nlohmann::json is used only as
 * an independent check that escaped output reads back as the original text. Most tests are
 * table-driven, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/protocol.h"

namespace {

// Only here, to check the client's own escaping against a strict parser.
std::string parsedString(const std::string& line, const char* key) {
    // The third argument turns exceptions off, so bad input yields a discarded value instead of
    // throwing, and a malformed line becomes an ordinary assertion failure.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    // The sentinel differs from every expected text in these tests, so a line that fails to parse
    // or lacks data.key shows up as a mismatch rather than a crash.
    if (j.is_discarded() || !j.contains("data") || !j["data"].contains(key)) return "<not json>";
    return j["data"][key].get<std::string>();
}

}  // namespace

// Coordinates go out with exactly two decimals and no spaces. The second row shows rounding to
// nearest: 12.3456 becomes 12.35, 0.006 becomes 0.01, and -48.99 stays -48.99 even though a float
// holds it inexactly.
TEST(ProtocolBuild, MoveHasTwoDecimalsAndNoBlanks) {
    EXPECT_EQ("{\"type\":\"move\",\"data\":{\"x\":1.50,\"y\":0.00,\"z\":-3.25,\"ry\":90.00}}",
              msgMove(1.5f, 0.0f, -3.25f, 90.0f));
    EXPECT_EQ("{\"type\":\"move\",\"data\":{\"x\":-48.99,\"y\":12.35,\"z\":0.01,\"ry\":-179.00}}",
              msgMove(-48.99f, 12.3456f, 0.006f, -179.0f));
}

// A null C string is sent as an empty JSON string, for chat and for both login fields, rather than
// the field being left out.
TEST(ProtocolBuild, FixedMessages) {
    EXPECT_EQ("{\"type\":\"login\",\"data\":{\"username\":\"ann\",\"password\":\"pw\"}}",
              msgLogin("ann", "pw"));
    EXPECT_EQ("{\"type\":\"register\",\"data\":{\"username\":\"ann\",\"password\":\"pw\"}}",
              msgRegister("ann", "pw"));
    EXPECT_EQ("{\"type\":\"join_game\",\"data\":{\"username\":\"ann\"}}", msgJoinGame("ann"));
    EXPECT_EQ("{\"type\":\"chat\",\"data\":{\"msg\":\"hello\"}}", msgChat("hello"));
    EXPECT_EQ("{\"type\":\"chat\",\"data\":{\"msg\":\"\"}}", msgChat(nullptr));
    EXPECT_EQ("{\"type\":\"login\",\"data\":{\"username\":\"\",\"password\":\"\"}}",
              msgLogin(nullptr, nullptr));
}

TEST(ProtocolBuild, StringsAreEscapedTheJsonWay) {
    struct Case {
        std::string text, escaped;
    };
    const std::vector<Case> cases = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\b\f", "\\b\\f"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
        {"привет ünï", "привет ünï"},
        {"\\\"", "\\\\\\\""},
    };
    for (const Case& c : cases) {
        // jsonEscape takes a std::string, so the row with an embedded NUL keeps and escapes it.
        EXPECT_EQ(c.escaped, jsonEscape(c.text)) << c.text;
        std::string line = msgChat(c.text.c_str());
        // msgChat takes a C string, so c_str() would end the text at the NUL; that row is left out
        // of the whole-line checks.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ("{\"type\":\"chat\",\"data\":{\"msg\":\"" + c.escaped + "\"}}", line);
            // Parsing the built line strictly shows the escaped form is real JSON that decodes
            // back to the input.
            EXPECT_EQ(c.text, parsedString(line, "msg")) << line;
        }
    }
    // Every credential string goes through the same escaping.
    std::string line = msgRegister("a\"b", "p\\\n");
    // The password mixes a backslash with a newline, so an escaped backslash and a short escape
    // must both decode back in order.
    EXPECT_EQ("a\"b", parsedString(line, "username"));
    EXPECT_EQ("p\\\n", parsedString(line, "password"));
    // join_game's username goes through the same check.
    EXPECT_EQ("x\"y", parsedString(msgJoinGame("x\"y"), "username"));
}

TEST(ProtocolExtract, TableOfCases) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    // The rows pin down jsonGet's lenient scan. The quoted key must be followed directly by a
    // colon, and only spaces after the colon are skipped. A quoted value comes back decoded; an
    // unquoted one comes back raw up to the first comma or closing brace, trimmed of spaces and
    // carriage returns. A missing key gives an empty string. The two username rows show the match
    // is purely textual: an escaped \"username\": inside a value does not match because a
    // backslash precedes its closing quote, but an unescaped one inside a malformed value is found
    // first, giving eve.
    const Case cases[] = {
        {"{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"welcome\"}}", "type", "login_result"},
        {"{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"welcome\"}}", "ok", "true"},
        {"{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"welcome\"}}", "message", "welcome"},
        {"{\"data\":{\"ok\": true}}", "ok", "true"},            // blank after the colon
        {"{\"data\":{\"ok\":true}}", "ok", "true"},
        {"{\"data\":{\"ok\":\"true\"}}", "ok", "true"},
        {"{\"data\":{\"ok\":false}}", "ok", "false"},
        {"{\"data\":{\"ok\":1}}", "ok", "1"},
        {"{\"data\":{}}", "ok", ""},                            // missing
        {"{\"x\": -2.5 ,\"y\":0}", "x", "-2.5"},                // blanks both sides
        {"{\"x\":3\r", "x", "3"},                               // CR of a CRLF line
        {"{\"x\":3 \r \r", "x", "3"},
        {"{\"x\":\t5}", "x", "\t5"},                           // only spaces are skipped
        {"{\"msg\" : \"hi\"}", "msg", ""},                       // blank before the colon
        {"{\"msg\":\"say \\\"hi\\\"\"}", "msg", "say \"hi\""},     // escaped quotes do not end it
        {"{\"msg\":\"a\\\\\",\"k\":1}", "msg", "a\\"},             // an escaped backslash does not escape the quote
        {"{\"msg\":\"unclosed", "msg", "unclosed"},
        {"{\"msg\":\"unclosed \\\"", "msg", "unclosed \""},
        {"{\"msg\":\"unclosed \\", "msg", "unclosed \\"},        // a backslash that ends the line stays
        {"{\"msg\":\"a \\\"username\\\":\\\"x\",\"username\":\"bob\"}", "username", "bob"},
        {"{\"msg\":\"\\\"username\\\":x \"username\":\"eve\"\",\"username\":\"bob\"}", "username", "eve"},
        {"{\"players\":[{\"a\":1},{}]}", "players", "[{\"a\":1"},   // raw up to the first comma
        {"{\"obj\":{\"k\":2}}", "obj", "{\"k\":2"},
        {"{\"x\":", "x", ""},                                    // the text ends after the colon
        {"{\"x\":   ", "x", ""},
        {"{\"x\":12", "x", "12"},
        {"{\"X\":1}", "x", ""},                                  // case-sensitive
        {"{\"ry\":7,\"y\":2}", "y", "2"},                        // "y": is not inside "ry":
        {"", "type", ""},
        {"not json at all", "type", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.value), jsonGet(c.line, c.key)) << c.line << " / " << c.key;
}

TEST(ProtocolExtract, Numbers) {
    struct Case {
        const char* line;
        float value;
    };
    // Quoted digits read as a number. Text after a number is ignored, so 12abc gives 12, and
    // exponent form works. Text with no leading number, null, or a missing key gives 0. The tab
    // row gives -4 although jsonGet keeps the tab, so leading whitespace is skipped when the
    // number is parsed.
    const Case cases[] = {
        {"{\"x\": -2.5 ,", -2.5f},
        {"{\"x\":\"7\"}", 7.0f},
        {"{\"x\":abc}", 0.0f},
        {"{\"y\":1}", 0.0f},
        {"{\"x\":1.5e2}", 150.0f},
        {"{\"x\":12abc}", 12.0f},
        {"{\"x\":\t-4}", -4.0f},
        {"{\"x\":null}", 0.0f},
        {"{\"x\":0.1}", 0.1f},
    };
    // EXPECT_FLOAT_EQ allows a few units of rounding, so 0.1 compares equal despite its inexact
    // float form.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.value, jsonFloat(c.line, "x")) << c.line;
}

TEST(ProtocolPlayers, Arrays) {
    struct Case {
        std::string line;
        std::vector<std::string> names;
    };
    // The array is found only under "players":[ with nothing between the colon and bracket, so the
    // second row, with a space there, yields no players. Quoted brackets and braces are skipped
    // while nesting is not tracked. An unclosed element is dropped but earlier ones stay, and an
    // empty element {} still counts as one player with an empty name.
    const std::vector<Case> cases = {
        {"{\"type\":\"players_list\",\"data\":{\"players\":[]}}", {}},
        {"{\"type\":\"players_list\",\"data\":{\"players\": [{\"username\":\"ann\"}]}}", {}},
        {"{\"type\":\"players_list\",\"data\":{}}", {}},
        {"{\"data\":{\"players\":[{\"username\":\"ann\"},{\"username\":\"bob\"}]}}", {"ann", "bob"}},
        {"{\"data\":{\"players\":[ {\"username\":\"ann\"} , {\"username\":\"bob\"} ]}}", {"ann", "bob"}},
        // The third element is never closed: the two before it stay.
        {"{\"data\":{\"players\":[{\"username\":\"ann\"},{\"username\":\"bob\"},{\"username\":\"cy\"", {"ann", "bob"}},
        // A ']' inside an element does not end the array.
        {"{\"data\":{\"players\":[{\"username\":\"a]b\"},{\"username\":\"c\"}]}}", {"a]b", "c"}},
        // A '}' inside a name does not end its element, escaped quote or not.
        {"{\"data\":{\"players\":[{\"username\":\"a}b\",\"x\":1},{\"username\":\"c\"}]}}", {"a}b", "c"}},
        {"{\"data\":{\"players\":[{\"username\":\"q\\\"}\"},{\"username\":\"c\"}]}}", {"q\"}", "c"}},
        {"{\"data\":{\"players\":[{\"username\":\"unclosed}]}}", {}},
        // Elements are flat: a nested object ends the element at its first '}'.
        {"{\"data\":{\"players\":[{\"username\":\"n\",\"o\":{\"k\":1},\"x\":5}]}}", {"n"}},
        {"{\"data\":{\"players\":[{\"username\":\"ann\"}", {"ann"}},
        {"{\"data\":{\"players\":[{}]}}", {""}},
    };
    for (const Case& c : cases) {
        std::vector<NetPlayer> got = jsonPlayers(c.line);
        // ASSERT rather than EXPECT, so the index loop below never reads past either vector.
        ASSERT_EQ(c.names.size(), got.size()) << c.line;
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(c.names[i], got[i].username) << c.line;
    }
}

TEST(ProtocolPlayers, FieldsAreReadFromEachElementAlone) {
    // ann's y of 0 and z of -3 check that bare integers and negatives read back as floats.
    std::vector<NetPlayer> got = jsonPlayers(
        "{\"type\":\"players_list\",\"data\":{\"players\":[{\"username\":\"ann\",\"x\":1.5,\"y\":0,"
        "\"z\":-3,\"ry\":90},{\"username\":\"bob\"}]}}");
    ASSERT_EQ(2u, got.size());
    EXPECT_STREQ("ann", got[0].username);
    EXPECT_FLOAT_EQ(1.5f, got[0].x);
    EXPECT_FLOAT_EQ(0.0f, got[0].y);
    EXPECT_FLOAT_EQ(-3.0f, got[0].z);
    EXPECT_FLOAT_EQ(90.0f, got[0].ry);
    // bob's element has no numbers: they read as 0, not as ann's.
    EXPECT_STREQ("bob", got[1].username);
    EXPECT_EQ(0.0f, got[1].x);
    EXPECT_EQ(0.0f, got[1].ry);
}

TEST(ProtocolPlayers, AtMostTheAskedNumberOfElementsAreRead) {
    const std::string line =
        "{\"data\":{\"players\":[{\"username\":\"ann\"},{\"username\":\"bob\"},{\"username\":\"cy\"}]}}";
    // Entry n lists the names expected when at most n elements are asked for. Asking for 0 gives
    // none, and asking for 4 on a three-element array gives all three.
    const std::vector<std::vector<std::string>> firstOnes = {{}, {"ann"}, {"ann", "bob"}, {"ann", "bob", "cy"},
                                                             {"ann", "bob", "cy"}};
    for (size_t most = 0; most < firstOnes.size(); most++) {
        SCOPED_TRACE(most);
        std::vector<NetPlayer> got = jsonPlayers(line, most);
        ASSERT_EQ(firstOnes[most].size(), got.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(firstOnes[most][i], got[i].username);
    }
}

TEST(ProtocolPlayers, LongNamesKeep63Bytes) {
    std::string name(100, 'n');
    // username is a fixed char buffer: 100 bytes in, 63 kept, with byte 63 holding the terminator.
    // The x after the long name must still be read.
    NetPlayer p = netPlayerFrom("{\"username\":\"" + name + "\",\"x\":2}");
    EXPECT_EQ(std::string(63, 'n'), p.username);
    EXPECT_EQ('\0', p.username[63]);
    EXPECT_FLOAT_EQ(2.0f, p.x);
}

// One raw string body per row, what it decodes to and how many of its
// escapes were malformed.
TEST(ProtocolUnescape, TableOfCases) {
    // fffd holds the byte sequence each malformed escape is replaced by in the rows below.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
    struct Case {
        std::string raw, text;
        int malformed;
    };
    const std::vector<Case> cases = {
        {"", "", 0},
        {"plain text, no escapes", "plain text, no escapes", 0},
        {"say \\\"hi\\\"", "say \"hi\"", 0},
        {"C:\\\\dir", "C:\\dir", 0},
        {"a\\/b", "a/b", 0},
        {"\\b", "\b", 0},
        {"\\f", "\f", 0},
        {"1\\n2", "1\n2", 0},
        {"\\r", "\r", 0},
        {"a\\tb", "a\tb", 0},
        {"привет, ёж", "привет, ёж", 0},
        {"\\u0041", "A", 0},
        {"\\u00e9", "\xC3\xA9", 0},                      // two bytes
        {"\\u0416", "Ж", 0},
        {"\\u042F\\u042f", "ЯЯ", 0},                      // either case of hex
        {"\\u20ac", "\xE2\x82\xAC", 0},                  // three bytes
        {"\\u0000", std::string("\0", 1), 0},
        {"\\ud83d\\ude00", grin, 0},
        {"x\\uD83D\\uDE00y", "x" + grin + "y", 0},
        {"\\\\u0041", "\\u0041", 0},                    // the backslash is the escaped one
        {"a\\ud83db", "a" + fffd + "b", 1},               // lone high surrogate
        {"\\ud83d", fffd, 1},
        {"\\ude00", fffd, 1},                             // lone low surrogate
        {"\\ud83d\\u0041", fffd + "A", 1},                // high, then not a low one
        {"\\ud83d\\n", fffd + "\n", 1},
        {"\\ud83d\\ud83d\\ude00", fffd + grin, 1},
        {"\\ud83d\\u12", fffd + fffd, 2},
        {"\\uZZZZ", fffd + "ZZZZ", 1},                    // bad hex
        {"\\u12G4", fffd + "G4", 1},
        {"\\u12", fffd, 1},                               // short, at the end
        {"\\u", fffd, 1},
        {"abc\\", "abc\\", 1},                            // trailing backslash
        {"\\", "\\", 1},
        {"\\x41", "x41", 1},                              // unknown escape
        {"\\ж", "ж", 1},
        {"\\ude00 \\q \\", fffd + " q \\", 3},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows the count is written even when it is zero.
        int malformed = -1;
        EXPECT_EQ(c.text, jsonUnescape(c.raw, &malformed)) << c.raw;
        EXPECT_EQ(c.malformed, malformed) << c.raw;
    }
    EXPECT_EQ("Ж", jsonUnescape("\\u0416")) << "the count is optional";
}

TEST(ProtocolExtract, ChatArrivesDecoded) {
    const std::string line =
        "{\"type\":\"chat_msg\",\"data\":{\"username\":\"ann\",\"msg\":\"say \\\"hi\\\" C:\\\\dir\"}}";
    EXPECT_EQ("chat_msg", jsonGet(line, "type"));
    EXPECT_EQ("ann", jsonGet(line, "username"));
    // jsonGet decodes quoted values, so the escaped quotes and doubled backslash come back as a
    // plain quote and a single backslash.
    EXPECT_EQ("say \"hi\" C:\\dir", jsonGet(line, "msg"));
    // A message quoting "username": ahead of the real key carries it
    // escaped, so it is still not the key.
    EXPECT_EQ("bob", jsonGet("{\"data\":{\"msg\":\"\\\"username\\\":\\\"eve\\\"\",\"username\":\"bob\"}}", "username"));
}

TEST(ProtocolExtract, MalformedEscapesAreReported) {
    // CaptureStderr redirects stderr into a buffer until GetCapturedStderr returns its contents,
    // so each capture must be closed before the next one starts.
    testing::internal::CaptureStderr();
    std::string got = jsonGet("{\"msg\":\"hi \\ud83d there\"}", "msg");
    std::string err = testing::internal::GetCapturedStderr();
    // Only the lone surrogate is replaced; the text around it survives.
    EXPECT_EQ("hi \xEF\xBF\xBD there", got) << "the rest of the message stays";
    // The report carries the [NET] tag and names the quoted key, so a bad message can be traced to
    // its field.
    EXPECT_NE(std::string::npos, err.find("[NET]")) << err;
    EXPECT_NE(std::string::npos, err.find("\"msg\"")) << err;

    testing::internal::CaptureStderr();
    jsonGet("{\"msg\":\"fine \\n\"}", "msg");
    // A well-formed escape must write nothing at all.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// What the client escapes on the way out reads back the same way in.
TEST(ProtocolExtract, EscapedTextReadsBackUnchanged) {
    std::string everyAscii;
    // Every byte from 1 to 127. NUL is skipped because the builders take C strings that would end
    // there.
    for (int c = 1; c < 128; c++) everyAscii += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "say \"hi\" to C:\\dir\\",
        "line one\nline two\r\n\ttabbed",
        "привет \"ёж\" \\ конец\n",
        "\\\"\\\\\"",
        everyAscii,
    };
    for (const std::string& text : texts) {
        // Building with msgChat or msgLogin and reading back with jsonGet must give the original
        // text, for the chat field and for both login fields.
        EXPECT_EQ(text, jsonGet(msgChat(text.c_str()), "msg")) << text;
        std::string login = msgLogin(text.c_str(), text.c_str());
        EXPECT_EQ(text, jsonGet(login, "username")) << text;
        EXPECT_EQ(text, jsonGet(login, "password")) << text;
    }
}
