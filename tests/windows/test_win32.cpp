// The Windows platform layer itself: sealing under the Data Protection API,
// files and folders by UTF-8 name, Winsock, and the remembered sign-in built
// on them. Run under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <windows.h>

#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/seal.h"
#include "platform/socket.h"
#include "platform/win32/language.h"
#include "store/autologin.h"
#include "unit/store_scratch.h"

namespace {

// Each test runs inside a fresh scratch folder made the current directory, so code that writes by
// relative name, such as the remembered sign-in, writes there.
class Win32Scratch : public testing::Test {
protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        char cwd[MAX_PATH];
        ASSERT_TRUE(GetCurrentDirectoryA(MAX_PATH, cwd));
        oldCwd = cwd;
        ASSERT_TRUE(enterDir(dir.c_str()));
    }
    void TearDown() override {
        // The old directory is entered again first, so the scratch folder is no longer this
        // process's current directory when it is deleted.
        enterDir(oldCwd.c_str());
        removeScratchDir(dir);
    }
    std::string dir, oldCwd;
};

// "Игрок", a folder name a Russian Windows user may well have.
const char kCyrillicDir[] = "\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba";

}  // namespace

TEST(Win32Seal, RoundTripsAndHidesTheSecret) {
    // The secrets are empty, ASCII, Cyrillic UTF-8 and 300 bytes long, so round trips are checked
    // from zero length upward.
    const std::string secrets[] = {"", "s3cret", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c",
                                   std::string(300, 'x')};
    for (const std::string& plain : secrets) {
        // back starts as "stale", so a pass proves unsealData replaced it, even for the empty
        // secret.
        std::string sealed, back = "stale";
        ASSERT_TRUE(sealData(plain, sealed)) << plain;
        // find("") returns 0 on any blob, so hiding is not checked for the empty secret.
        if (!plain.empty()) {
            EXPECT_EQ(std::string::npos, sealed.find(plain));
        }
        ASSERT_TRUE(unsealData(sealed, back));
        EXPECT_EQ(plain, back);
    }
}

TEST(Win32Seal, RefusesAlteredAndForeignData) {
    // plain starts as "kept"; every refused unseal must leave it unchanged.
    std::string sealed, plain = "kept";
    ASSERT_TRUE(sealData("s3cret", sealed));
    // The blob ends with the encrypted secret and its signature.
    std::string flippedSecret = sealed, flippedSignature = sealed;
    // XOR with 0x40 flips one bit. Thirty bytes from the end falls inside the encrypted secret,
    // and the last byte falls inside the signature.
    flippedSecret[sealed.size() - 30] ^= 0x40;
    flippedSignature[sealed.size() - 1] ^= 0x40;
    std::string truncated = sealed.substr(0, sealed.size() - 8);
    // The Linux build's AES-GCM form: version 1, nonce, body, tag.
    std::string linuxForm = std::string(1, '\x01') + std::string(40, 'A');
    for (const std::string& bad :
         {flippedSecret, flippedSignature, truncated, linuxForm, std::string(), std::string("\x02", 1)}) {
        EXPECT_FALSE(unsealData(bad, plain));
        EXPECT_EQ("kept", plain);
    }
}

TEST_F(Win32Scratch, FilesByCyrillicNameAreReplacedWhole) {
    std::string folder = dir + "\\" + kCyrillicDir;
    // With length -1, the count n includes the terminating NUL; the second call converts the UTF-8
    // path to UTF-16.
    int n = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, &wide[0], n);
    // A folder that already exists is accepted, so one left behind does not fail the test.
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::string file = folder + "\\settings.txt";
    EXPECT_FALSE(pathExists(file.c_str()));
    // The second write must replace the first, not add to it, so that only "second\n" is read
    // back.
    ASSERT_TRUE(replaceFileWhole(file.c_str(), "first\n", 0600));
    ASSERT_TRUE(replaceFileWhole(file.c_str(), "second\n", 0600));
    EXPECT_TRUE(pathExists(file.c_str()));
    FILE* f = openFile(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    // At most 31 bytes are read so buf stays NUL-terminated, and only the bytes actually read are
    // compared.
    size_t got = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ("second\n", std::string(buf, got));
    // Nothing of the temporary file is left beside it.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((wide + L"\\*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int entries = 0;
    do entries += found.cFileName[0] != L'.';
    while (FindNextFileW(h, &found));
    FindClose(h);
    EXPECT_EQ(1, entries);
    // The UTF-8 path must also work for changing directory; TearDown goes back to the old
    // directory, so the folder can still be removed afterwards.
    EXPECT_TRUE(enterDir(folder.c_str()));
}

TEST(Win32Files, ConfigurationLivesUnderAppData) {
    std::string config;
    // With true, the folder is expected to exist afterwards.
    ASSERT_TRUE(gameConfigDir(config, true));
    char appData[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableA("APPDATA", appData, MAX_PATH), 0u);
    EXPECT_EQ(std::string(appData) + "\\brakvel", config);
    EXPECT_TRUE(pathExists(config.c_str()));
}

TEST(Win32Files, FontsAreTheSystemsArial) {
    std::string body = platformFontBody(), title = platformFontTitle();
    EXPECT_NE(std::string::npos, body.find("\\Fonts\\arial.ttf"));
    EXPECT_NE(std::string::npos, title.find("\\Fonts\\arialbd.ttf"));
    // 9 is the length of "arial.ttf" and 11 the length of "arialbd.ttf"; with those cut off, both
    // paths must leave the same fonts folder.
    EXPECT_EQ(body.substr(0, body.size() - 9), title.substr(0, title.size() - 11));
}

TEST(Win32Language, EachLanguageIdGivesItsIsoCode) {
    // The primary language decides the code, so both English sublanguages give "en"; id 0 and the
    // unknown primary 0x3FF give an empty string.
    struct Row { const char* what; unsigned short id; const char* code; } rows[] = {
        {"Russian", MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), "ru"},
        {"US English", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), "en"},
        {"British English", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), "en"},
        {"German", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "de"},
        {"Ukrainian", MAKELANGID(LANG_UKRAINIAN, SUBLANG_UKRAINIAN_UKRAINE), "uk"},
        {"none", 0, ""},
        {"unknown", MAKELANGID(0x3FF, SUBLANG_DEFAULT), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(languageOfLangId(r.id), r.code);
    }
}

TEST(Win32Language, TheSystemsIsTheUsersInterfaceLanguage) {
    std::string code = windowsUiLanguage();
    EXPECT_EQ(code, languageOfLangId(GetUserDefaultUILanguage()));
    ASSERT_FALSE(code.empty()) << "Wine names a language";
    // Every character must be a lowercase ASCII letter, as in "ru" or "en".
    for (char c : code) EXPECT_TRUE(c >= 'a' && c <= 'z') << code;
}

TEST(Win32Socket, WakePairAndLoopbackConnection) {
    SocketHandle a = kNoSocket, b = kNoSocket;
    ASSERT_TRUE(socketPairOpen(a, b));
    // With a 50 ms timeout, the wait returns 0 when nothing is readable.
    EXPECT_EQ(0, socketWait(a, true, false, kNoSocket, 50)) << "nothing written yet";
    ASSERT_EQ(1, socketSendSome(b, "!", 1));
    // The result is a bit mask, and the byte written on b must set kReadyRead for a.
    EXPECT_TRUE(socketWait(a, true, false, kNoSocket, 2000) & kReadyRead);
    char c = 0;
    EXPECT_EQ(1, socketRecvSome(a, &c, 1));
    EXPECT_EQ('!', c);
    // With the only byte consumed, a further read reports kSocketWouldBlock instead of waiting,
    // which shows that a does not block.
    EXPECT_EQ(kSocketWouldBlock, socketRecvSome(a, &c, 1));

    // A server of our own on loopback: the non-blocking dial reaches it,
    // bytes cross both ways, and its close reads as 0.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port is left at 0 so bind picks a free one, and getsockname reads back the port it
    // chose.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    ASSERT_EQ(0, listen(listener, 1));
    SocketHandle s = socketOpenTcp();
    ASSERT_NE(kNoSocket, s);
    SocketConnectState st = socketConnectStart(s, "127.0.0.1", ntohs(addr.sin_port));
    // A non-blocking connect may finish at once or stay pending; a pending one is waited on until
    // writable, and then its result is asked for.
    if (st == kConnectPending) {
        ASSERT_TRUE(socketWait(s, false, true, a, 2000) & kReadyWrite);
        ASSERT_TRUE(socketConnectResult(s));
    } else {
        ASSERT_EQ(kConnectDone, st);
    }
    SOCKET peer = accept(listener, nullptr, nullptr);
    ASSERT_NE(INVALID_SOCKET, peer);
    socketTuneLink(s, 4096, 10000);
    ASSERT_EQ(6, socketSendSome(s, "hello\n", 6));
    char buf[16] = {};
    ASSERT_EQ(6, recv(peer, buf, sizeof buf, 0));
    EXPECT_EQ("hello\n", std::string(buf, 6));
    // Closing the accepted side makes s readable, and the read then returns 0, which tells the
    // peer's close apart from kSocketWouldBlock.
    closesocket(peer);
    EXPECT_TRUE(socketWait(s, true, false, a, 2000) & kReadyRead);
    EXPECT_EQ(0, socketRecvSome(s, buf, sizeof buf));
    socketClose(s);
    closesocket(listener);
    socketClose(a);
    socketClose(b);
}

TEST(Win32Socket, NobodyListeningFailsTheDial) {
    // Winsock has to be started before the raw socket() call below, and this test calls no other
    // platform function before that call.
    socketStartup();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    closesocket(listener);   // the port is now free and nobody listens there
    SocketHandle s = socketOpenTcp();
    SocketConnectState st = socketConnectStart(s, "127.0.0.1", ntohs(addr.sin_port));
    // The refusal may come straight from the start or, when the connect is pending, only after the
    // wait; either way, failed must end up true.
    bool failed = st == kConnectFailed;
    if (st == kConnectPending) {
        // bits is 0 only if the 5 seconds pass with no event.
        int bits = socketWait(s, false, true, kNoSocket, 5000);
        ASSERT_NE(0, bits) << "the refusal comes well within the wait";
        failed = !socketConnectResult(s);
    }
    EXPECT_TRUE(failed);
    // After the failed dial, socketLastError must still hold a message to show.
    EXPECT_STRNE("", socketLastError());
    socketClose(s);
}

TEST_F(Win32Scratch, RememberedSignInIsSealedAndOpensAgain) {
    // The fixture made the scratch folder current, so autoLogin.dat is looked for there.
    saveAutoLogin("\xd0\x90\xd0\xbd\xd1\x8f", "s3cret");   // "Аня"
    std::string file = readBytes(dir + "\\autoLogin.dat");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(std::string::npos, file.find("s3cret")) << "the password is sealed, never in the clear";
    // Each buffer is 33 bytes, zeroed, for loadAutoLogin to fill; "Аня" takes 6 bytes of UTF-8.
    char user[33] = {}, pass[33] = {};
    ASSERT_TRUE(loadAutoLogin(user, pass));
    EXPECT_STREQ("\xd0\x90\xd0\xbd\xd1\x8f", user);
    EXPECT_STREQ("s3cret", pass);
}
