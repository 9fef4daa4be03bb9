// The platform's cryptographic primitives against published answers, so the
// Linux (OpenSSL) and Windows (CNG) builds make the same verifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/crypto.h"
#include "store/base64.h"
#include "store/verifier.h"

namespace {

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace

// RFC 7914's PBKDF2-HMAC-SHA-256 vectors, and a UTF-8 password with a salt
// holding a zero byte (checked against Python's hashlib).
TEST(Crypto, Pbkdf2Sha256GivesThePublishedKeys) {
    struct Case {
        const char* password;
        std::string salt;
        int iterations;
        size_t keyLen;
        const char* want;
    } cases[] = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        {"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", std::string("\0\xffsalt", 6), 1000, 32,
         "58e05d5410aa8f26769a50a0f5d94e4009b18fdc41835e9b07d39df012b9afaa"},
    };
    for (const Case& c : cases) {
        unsigned char key[64] = {};
        ASSERT_TRUE(pbkdf2Sha256(c.password, strlen(c.password),
                                 reinterpret_cast<const unsigned char*>(c.salt.data()), c.salt.size(),
                                 c.iterations, key, c.keyLen))
            << c.password;
        EXPECT_EQ(c.want, hex(key, c.keyLen)) << c.password;
    }
}

TEST(Crypto, Pbkdf2RefusesNoIterations) {
    unsigned char key[32];
    EXPECT_FALSE(pbkdf2Sha256("p", 1, reinterpret_cast<const unsigned char*>("s"), 1, 0, key, sizeof key));
}

TEST(Crypto, RandomBytesDifferEachTime) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(randomBytes(a, sizeof a));
    ASSERT_TRUE(randomBytes(b, sizeof b));
    EXPECT_NE(hex(a, sizeof a), hex(b, sizeof b));
    EXPECT_NE(hex(a, sizeof a), std::string(64, '0'));
}

TEST(Crypto, SameBytesAndWipe) {
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(sameBytes(a, b, sizeof a));
    b[7] = 9;
    EXPECT_FALSE(sameBytes(a, b, sizeof a));
    EXPECT_TRUE(sameBytes(a, b, 7));
    wipeBytes(a, sizeof a);
    EXPECT_EQ(std::string(8, '\0'), std::string(reinterpret_cast<char*>(a), sizeof a));
}

// A verifier made outside the game (Python's hashlib, the same record form)
// signs its player in on every build, and only with the right password.
TEST(Crypto, AVerifierFromElsewhereSignsInTheSamePlayer) {
    const char* v = "pbkdf2-sha256$1000$YnJha3ZlbC1maXh0dXJlIQ==$QN3fVEP0c859WFpaEMZl0LAYhzVmf0KXO+TBHem9GKU=";
    EXPECT_TRUE(dbCheckVerifier(v, "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"));   // "пароль"
    EXPECT_FALSE(dbCheckVerifier(v, "parol"));
}

// RFC 4648's vectors both ways, and the texts a strict reader refuses.
TEST(Base64, StandardVectorsAndStrictDecoding) {
    const char* pairs[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},      {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& p : pairs) {
        std::string text, back;
        ASSERT_TRUE(base64Encode(p[0], text));
        EXPECT_EQ(p[1], text);
        ASSERT_TRUE(base64Decode(text, back));
        EXPECT_EQ(p[0], back);
    }
    std::string binary("\0\x01\xfe\xff", 4), text, back;
    ASSERT_TRUE(base64Encode(binary, text));
    EXPECT_EQ("AAH+/w==", text);
    ASSERT_TRUE(base64Decode(text, back));
    EXPECT_EQ(binary, back);
    const char* refused[] = {"Zg=", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm=v", "Zm9-", "Zm9_"};
    for (const char* r : refused) {
        std::string out = "kept";
        EXPECT_FALSE(base64Decode(r, out)) << r;
        EXPECT_EQ("kept", out) << r;
    }
}
