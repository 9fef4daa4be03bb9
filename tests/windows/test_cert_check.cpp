// The Windows check of a TLS server's certificate, on certificates alone:
// the names it matches as OpenSSL matches them on Linux, and the verdict on
// certificates made by the host's openssl (make_certs.sh), with a chain
// engine whose one authority is the test's own. Run under Wine.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/cert_check.h"

namespace {

// The NUL is appended as a char, so it stays inside the string: withNul("localhost",
// ".evil.example") is 23 bytes, while code that stops at the first NUL would see only the 9 of
// "localhost".
std::string withNul(const char* before, const char* after) { return std::string(before) + '\0' + after; }

// One DER element: tag, length, content.
std::string der(unsigned char tag, const std::string& content) {
    // The short form takes lengths 0 to 127 in one byte. From 128 on, the long form is 0x81 and a
    // single length byte, so contents must stay under 256 bytes. Example: der(0x82, "localhost")
    // gives 0x82, 0x09 and the nine letters, 11 bytes in all.
    std::string out(1, static_cast<char>(tag));
    if (content.size() < 0x80) {
        out += static_cast<char>(content.size());
    } else {
        out += '\x81';
        out += static_cast<char>(content.size());
    }
    return out + content;
}

// An AttributeTypeAndValue of a name in an RDN of its own.
std::string rdn(const char* oid, unsigned char tag, const std::string& value) {
    // The value goes in a SEQUENCE after its OID (tag 0x06), and the SEQUENCE goes in a SET. For
    // the common name "localhost" as a UTF8String, the OID element is 5 bytes and the value 11,
    // which make an 18-byte SEQUENCE and a 20-byte SET; the Name that der(0x30, …) puts around it
    // is 22 bytes.
    return der(0x31, der(0x30, der(0x06, oid) + der(tag, value)));
}
// These are only the content bytes of the attribute types' OIDs; rdn adds their tag and length.
const char kCommonName[] = "\x55\x04\x03";
const char kOrganization[] = "\x55\x04\x0a";
// ASN.1 universal tags for the kinds of string a common name may come in; a BMPString holds two
// bytes per character, high byte first.
const unsigned char kUtf8 = 0x0c, kPrintable = 0x13, kBmp = 0x1e;

// Addresses are kept as an iPAddress entry stores them, as raw bytes and not text: four for IPv4,
// sixteen for IPv6.
const std::string kLoopback4("\x7f\x00\x00\x01", 4);
const std::string kLoopback6 = std::string(15, '\0') + '\x01';

// Each answer is what OpenSSL's X509_check_host gave for the same pattern
// and host with X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, as the Linux build sets.
TEST(CertNames, DnsNamesMatchAsOpenSslMatchesThem) {
    struct Row {
        std::string pattern;
        const char* host;
        bool matches;
    };
    // The patterns are std::string, so the rows built by withNul keep their NULs. The rows show
    // that case never matters, and that a wildcard counts only as the whole leftmost label and
    // covers exactly one host label made of letters, digits and hyphens. The labels after the
    // wildcard must be well formed and, as *.com shows, more than one. A trailing dot on either
    // side fails, an empty pattern matches nothing, and a host identical to the pattern matches,
    // as "*" against "*" shows.
    const Row rows[] = {
        {"example.com", "example.com", true},
        {"Example.COM", "example.com", true},
        {"example.com", "EXAMPLE.com", true},
        {"example.com", "www.example.com", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "A.Example.Com", true},
        {"*.Example.com", "a.example.com", true},
        {"*.example.com", "a-b.example.com", true},
        {"*.example.com", "-a.example.com", true},
        {"*.example.com", "xn--a.example.com", true},
        {"*.example.com", "*.example.com", true},
        {"*.co.uk", "a.co.uk", true},
        {"*.xn--bcher-kva.example", "a.xn--bcher-kva.example", true},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a_b.example.com", false},
        {"*.example.com", "a b.example.com", false},
        {"*.example.com", "a*.example.com", false},
        {"*.com", "example.com", false},
        {"*", "example", false},
        {"*", "*", true},
        {"a*.example.com", "ab.example.com", false},
        {"*a.example.com", "ba.example.com", false},
        {"f*o.example.com", "foo.example.com", false},
        {"a.*.example.com", "a.b.example.com", false},
        {"*.*.example.com", "a.b.example.com", false},
        {"*.exa_mple.com", "a.exa_mple.com", false},
        {"*.-example.com", "a.-example.com", false},
        {"*.example-.com", "a.example-.com", false},
        {"*.example..com", "a.example..com", false},
        {"example.com", "example.com.", false},
        {"example.com.", "example.com", false},
        {"*.example.com", "a.example.com.", false},
        {"*.example.com.", "a.example.com.", false},
        {withNul("localhost", ".evil.example"), "localhost", false},
        {withNul("*.example.com", ""), "a.example.com", false},
        {"", "", false},
    };
    // Each failure is labelled with its row, and EXPECT_EQ, unlike ASSERT, lets the remaining rows
    // run.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern + " against " + r.host);
        EXPECT_EQ(r.matches, dnsNameMatches(r.pattern, r.host));
    }
}

// As on Linux, where an address is checked with X509_VERIFY_PARAM_set1_ip_asc
// and a name with X509_VERIFY_PARAM_set1_host.
TEST(CertNames, AnAddressByAnAddressEntryAloneANameByItsDnsEntriesOrElseItsCommonName) {
    // names is brace-initialised in the order: DNS entries, address entries as raw bytes, common
    // names.
    struct Row {
        const char* label;
        CertNames names;
        const char* host;
        bool covered;
    };
    const Row rows[] = {
        {"DNS entry", {{"localhost"}, {}, {}}, "localhost", true},
        {"one of several DNS entries", {{"a.example", "*.example.com"}, {}, {}}, "b.example.com", true},
        {"IPv4 entry", {{}, {kLoopback4}, {}}, "127.0.0.1", true},
        {"another IPv4 address", {{}, {kLoopback4}, {}}, "127.0.0.2", false},
        {"IPv6 entry", {{}, {kLoopback6}, {}}, "::1", true},
        {"IPv6 entry, address written out", {{}, {kLoopback6}, {}}, "0:0:0:0:0:0:0:1", true},
        {"IPv4 entry for an IPv6 address", {{}, {kLoopback4}, {}}, "::ffff:127.0.0.1", false},
        {"address as a DNS entry", {{"127.0.0.1"}, {}, {}}, "127.0.0.1", false},
        {"address as the common name", {{}, {}, {"127.0.0.1"}}, "127.0.0.1", false},
        {"common name without DNS entries", {{}, {}, {"localhost"}}, "localhost", true},
        {"common name beside an address entry", {{}, {kLoopback4}, {"localhost"}}, "localhost", true},
        {"common name beside a DNS entry", {{"other.example"}, {}, {"localhost"}}, "localhost", false},
        {"wildcard common name", {{}, {}, {"*.example.com"}}, "a.example.com", true},
        {"common name with a NUL", {{}, {}, {withNul("localhost", ".evil.example")}}, "localhost", false},
        {"*.com", {{"*.com"}, {}, {}}, "example.com", false},
        {"no names", {{}, {}, {}}, "localhost", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(r.covered, namesCoverHost(r.names, r.host));
    }
}

// subjectAltName's DER: names keep their lengths, a NUL inside them
// included; what is not well formed names nothing.
TEST(CertNames, AltNamesAreReadWithTheirLengths) {
    const std::string evil = withNul("localhost", ".evil.example");
    struct Row {
        const char* label;
        std::string der;
        bool wellFormed;
        std::vector<std::string> dns, ips;
    };
    // The GeneralName tags used are 0x82 dNSName, 0x87 iPAddress and 0x81 rfc822Name, which is
    // skipped and not taken as a server name. Hand-written byte strings carry an explicit length
    // so that an embedded or trailing NUL counts. The e-mail literal is split after \x0b so the
    // hex escape does not swallow the "a". In "name cut short" the SEQUENCE claims 11 bytes but
    // only 7 follow. 0x9f sets all five low tag bits, the form whose tag continues in further
    // bytes.
    const Row rows[] = {
        {"a name and an address", der(0x30, der(0x82, "localhost") + der(0x87, kLoopback4)), true, {"localhost"},
         {kLoopback4}},
        {"a name with a NUL", der(0x30, der(0x82, evil)), true, {evil}, {}},
        {"an e-mail address, not a server's name", std::string("\x30\x0d\x81\x0b" "a@b.example", 15), true, {},
         {}},
        {"long-form length", std::string("\x30\x81\x0b\x82\x09localhost", 14), true, {"localhost"}, {}},
        {"name cut short", std::string("\x30\x0b\x82\x09local", 9), false, {}, {}},
        {"name longer than its sequence", std::string("\x30\x05\x82\x09localhost", 13), false, {}, {}},
        {"bytes after the sequence", std::string("\x30\x0b\x82\x09localhost\x00", 14), false, {}, {}},
        {"not a sequence", std::string("\x31\x0b\x82\x09localhost", 13), false, {}, {}},
        {"a tag of many bytes", std::string("\x30\x04\x9f\x81\x01\x00", 6), false, {}, {}},
        {"nothing", std::string(), false, {}, {}},
    };
    // readAltNames takes the DER as bytes plus a length and fills names; its result tells whether
    // the DER was well formed.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        CertNames names;
        EXPECT_EQ(r.wellFormed, readAltNames(reinterpret_cast<const unsigned char*>(r.der.data()), r.der.size(), names));
        // For refused input only the verdict is checked, not whatever ended up in names.
        if (!r.wellFormed) continue;
        EXPECT_EQ(r.dns, names.dns);
        EXPECT_EQ(r.ips, names.ips);
    }
    CertNames evilNames;
    // The same DER as the "a name with a NUL" row, now carried on into host matching instead of
    // only being compared.
    const std::string evilDer = der(0x30, der(0x82, evil));
    ASSERT_TRUE(readAltNames(reinterpret_cast<const unsigned char*>(evilDer.data()), evilDer.size(), evilNames));
    EXPECT_FALSE(namesCoverHost(evilNames, "localhost")) << "the name is not cut at its NUL";
}

// A subject's common names, whatever kind of string each is, with their
// lengths; its other parts are no names.
TEST(CertNames, CommonNamesAreReadWithTheirLengths) {
    const std::string evil = withNul("localhost", ".evil.example");
    struct Row {
        const char* label;
        std::string der;
        bool wellFormed;
        std::vector<std::string> commonNames;
    };
    // The BMPString row's 18 bytes are "localhost" in UTF-16 big-endian, read back as the 9-byte
    // UTF-8 name. Common names come out in DER order, and other attributes are skipped. An empty
    // Name (0x30 0x00) is well formed and has none. "cut short" keeps 12 of the 22 bytes, ending
    // just after the value's tag, before its length.
    const Row rows[] = {
        {"PrintableString", der(0x30, rdn(kCommonName, kPrintable, "localhost")), true, {"localhost"}},
        {"UTF8String", der(0x30, rdn(kCommonName, kUtf8, "localhost")), true, {"localhost"}},
        {"BMPString", der(0x30, rdn(kCommonName, kBmp, std::string("\0l\0o\0c\0a\0l\0h\0o\0s\0t", 18))), true,
         {"localhost"}},
        {"with a NUL", der(0x30, rdn(kCommonName, kUtf8, evil)), true, {evil}},
        {"beside an organization", der(0x30, rdn(kOrganization, kUtf8, "Brakvel") + rdn(kCommonName, kUtf8, "localhost")),
         true, {"localhost"}},
        {"two", der(0x30, rdn(kCommonName, kUtf8, "a.example") + rdn(kCommonName, kUtf8, "b.example")), true,
         {"a.example", "b.example"}},
        {"no common name", der(0x30, rdn(kOrganization, kUtf8, "localhost")), true, {}},
        {"an empty name", der(0x30, ""), true, {}},
        {"a set where the name's sequence is", der(0x31, rdn(kCommonName, kUtf8, "localhost")), false, {}},
        {"cut short", der(0x30, rdn(kCommonName, kUtf8, "localhost")).substr(0, 12), false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        CertNames names;
        // Unlike readAltNames, readCommonNames is given the DER of a whole subject Name, not of an
        // extension.
        EXPECT_EQ(r.wellFormed,
                  readCommonNames(reinterpret_cast<const unsigned char*>(r.der.data()), r.der.size(), names));
        if (r.wellFormed) {
            EXPECT_EQ(r.commonNames, names.commonNames);
        }
    }
    CertNames evilNames;
    // The NUL-bearing common name passes from reading to matching whole, as the alt-name check
    // above did for a dNSName.
    const std::string evilDer = der(0x30, rdn(kCommonName, kUtf8, evil));
    ASSERT_TRUE(readCommonNames(reinterpret_cast<const unsigned char*>(evilDer.data()), evilDer.size(), evilNames));
    EXPECT_FALSE(namesCoverHost(evilNames, "localhost")) << "the name is not cut at its NUL";
}

// The DER of the PEM certificate in file, or empty.
std::string readCert(const std::string& name) {
    std::string path = std::string(TEST_CERTS_DIR) + "/" + name + ".pem", text;
    FILE* f = openFile(path.c_str(), "rb");
    if (!f) return std::string();
    // The whole PEM file is read in 4096-byte pieces before it is decoded.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    DWORD len = 0;
    // The first call passes no buffer and only sets len to the decoded size.
    // CRYPT_STRING_BASE64HEADER decodes the text between the BEGIN and END lines. Any failure
    // gives an empty string, which the callers that load a certificate assert against.
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &len,
                              nullptr, nullptr))
        return std::string();
    std::string der(len, '\0');
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(&der[0]), &len, nullptr, nullptr))
        return std::string();
    // The second call writes the size it actually used into len, and the string is trimmed to
    // that.
    der.resize(len);
    return der;
}

// Each test gets a chain engine that trusts the test's authority and nothing else: hExclusiveRoot
// limits root trust to the in-memory store holding that authority, whatever roots the host has.
class ServerCert : public testing::Test {
protected:
    void SetUp() override {
        roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        ASSERT_NE(nullptr, roots);
        std::string authority = readCert("authority");
        ASSERT_FALSE(authority.empty());
        // CERT_STORE_ADD_ALWAYS adds without looking for an existing copy; the store is new, so
        // there is none.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING,
                                                     reinterpret_cast<const BYTE*>(authority.data()),
                                                     static_cast<DWORD>(authority.size()), CERT_STORE_ADD_ALWAYS,
                                                     nullptr));
        // Wine knows the configuration up to the exclusive root and its
        // trusted people, not the flags after them.
        CERT_CHAIN_ENGINE_CONFIG config = {};
        // cbSize counts only the members before dwExclusiveFlags, so the zeroed members after it
        // fall outside the size handed over.
        config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
        config.hExclusiveRoot = roots;
        ASSERT_TRUE(CertCreateCertificateChainEngine(&config, &engine)) << GetLastError();
    }
    void TearDown() override {
        // Either handle can still be null if an ASSERT stopped SetUp early. The engine is freed
        // before the store it was built on is closed.
        if (engine) CertFreeCertificateChainEngine(engine);
        if (roots) CertCloseStore(roots, 0);
    }
    HCERTSTORE roots = nullptr;
    HCERTCHAINENGINE engine = nullptr;
};

// The test's authority vouches for servers' certificates, for a server and
// by name; a certificate of the trusted folder vouches for itself alone.
TEST_F(ServerCert, PinnedLeavesVouchForThemselvesAuthoritiesForServersTheyName) {
    // In the expected verdicts, an empty string means accepted and anything else is the reason; a
    // name refusal is the names text followed by the host.
    const std::string authority = "self-signed or unknown authority";
    const std::string dates = "certificate has expired or is not yet valid";
    const std::string usage = "certificate not meant for a server";
    const std::string names = "certificate does not name ";
    struct Row {
        const char* label;
        const char* cert;
        const char* pinned;   // the one certificate of the trusted folder, if any
        const char* host;
        std::string why;
    };
    // A pinned certificate vouches only for itself. It is accepted without any authority but is
    // still checked for dates, names and server use. Pinning the certificate that signed a leaf
    // ("stranger") does not make the leaf acceptable.
    const Row rows[] = {
        {"by the authority, by name", "by-authority", nullptr, "localhost", ""},
        {"by the authority, name in capitals", "by-authority", nullptr, "LOCALHOST", ""},
        {"by the authority, by IPv4 address", "by-authority", nullptr, "127.0.0.1", ""},
        {"by the authority, by IPv6 address", "by-authority", nullptr, "::1", ""},
        {"by the authority, by common name", "by-authority-cn", nullptr, "localhost", ""},
        {"by the authority, wildcard", "by-authority-star", nullptr, "a.example.com", ""},
        {"by the authority, wildcard two labels down", "by-authority-star", nullptr, "a.b.example.com",
         names + "a.b.example.com"},
        {"by the authority, *.com", "by-authority-star-com", nullptr, "example.com", names + "example.com"},
        {"by the authority, another name", "by-authority", nullptr, "other.example", names + "other.example"},
        {"by the authority, another address", "by-authority", nullptr, "127.0.0.2", names + "127.0.0.2"},
        {"by the authority, for clients only", "by-authority-clients", nullptr, "localhost", usage},
        {"by the authority, expired", "by-authority-expired", nullptr, "localhost", dates},
        {"by an authority no one trusts", "by-stranger", nullptr, "localhost", authority},
        {"self-signed, not pinned", "self", nullptr, "localhost", authority},
        {"pinned self-signed leaf", "self", "self", "127.0.0.1", ""},
        {"pinned leaf that a stranger signed", "by-stranger", "by-stranger", "localhost", ""},
        {"leaf signed by a pinned authority", "by-stranger", "stranger", "localhost", authority},
        {"pinned leaf, expired", "self-expired", "self-expired", "127.0.0.1", dates},
        {"pinned leaf for another name", "self-other", "self-other", "127.0.0.1", names + "127.0.0.1"},
        {"pinned leaf for clients only", "self-clients", "self-clients", "127.0.0.1", usage},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        std::string der = readCert(r.cert);
        ASSERT_FALSE(der.empty()) << r.cert;
        std::vector<std::string> pinned;
        // pinned holds DER, not a certificate context; a row with no pinned certificate passes an
        // empty list.
        if (r.pinned) pinned.push_back(readCert(r.pinned));
        PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                           static_cast<DWORD>(der.size()));
        ASSERT_NE(nullptr, leaf);
        // The same engine serves every row, so only the leaf, the pinned list and the host change
        // between rows.
        EXPECT_EQ(r.why, serverCertWhy(leaf, pinned, r.host, engine));
        CertFreeCertificateContext(leaf);
    }
}

// The game's own engine is the system's, whose authorities are not the test's.
TEST_F(ServerCert, TheSystemsAuthoritiesAreNotTheTests) {
    std::string der = readCert("by-authority");
    ASSERT_FALSE(der.empty());
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
    ASSERT_NE(nullptr, leaf);
    EXPECT_EQ("", serverCertWhy(leaf, {}, "localhost", engine)) << "the test's engine knows its authority";
    // A null engine is CryptoAPI's default one, built on the host's roots, which do not hold the
    // test's authority.
    EXPECT_EQ("self-signed or unknown authority", serverCertWhy(leaf, {}, "localhost", nullptr));
    CertFreeCertificateContext(leaf);
}

}  // namespace
