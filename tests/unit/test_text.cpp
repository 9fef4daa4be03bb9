// Text made safe for the console: what a server wrote is shown, never obeyed.
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

TEST(ConsoleText, ControlsAreEscapedAndEverythingElseStays) {
    struct Case {
        const char* text;
        std::string shown;
    };
    const Case cases[] = {
        {"Wrong username or password", "Wrong username or password"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {"one\ntwo\r\tthree\x7f", "one\\x0atwo\\x0d\\x09three\\x7f"},
        // U+009B, the one-byte CSI, and U+0085; U+00A0 is a letter space.
        {"\xC2\x9B" "2J \xC2\x85 \xC2\xA0", "\\u009b2J \\u0085 \xC2\xA0"},
        {"привет, ёж \xF0\x9F\x98\x80", "привет, ёж \xF0\x9F\x98\x80"},
        // The backslash doubled: an escape in the text reads apart from ours.
        {"C:\\x1b", "C:\\\\x1b"},
        {"\xC2", "\xC2"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(c.shown, consoleText(c.text));
    }
}
