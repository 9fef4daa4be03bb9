// Winsock's headers must come before windows.h, which the header includes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/cert_check.h"

#include <cstring>
#include <iterator>

#include "platform/win32/wide.h"

namespace {

const char kWhyAuthority[] = "self-signed or unknown authority";
const char kWhyDates[] = "certificate has expired or is not yet valid";
const char kWhyUsage[] = "certificate not meant for a server";
const char kWhyChain[] = "certificate chain not valid";
const char kWhyNames[] = "certificate does not name ";

// The DER read from a certificate (X.690, RFC 5280).
const unsigned char kDerSequence = 0x30;
const unsigned char kDerSet = 0x31;
const unsigned char kDerOid = 0x06;
const unsigned char kDerUtf8String = 0x0c;
const unsigned char kDerPrintableString = 0x13;
const unsigned char kDerT61String = 0x14;
const unsigned char kDerIa5String = 0x16;
const unsigned char kDerBmpString = 0x1e;
// subjectAltName's choices that name a server.
const unsigned char kAltDnsName = 0x82;     // [2] IA5String
const unsigned char kAltIpAddress = 0x87;   // [7] OCTET STRING
const unsigned char kOidCommonName[] = {0x55, 0x04, 0x03};   // 2.5.4.3
// A length past 127 says how many bytes hold it; a tag past 30 takes more
// bytes, which none read here does.
const unsigned char kDerLongLength = 0x80;
const unsigned char kDerHighTag = 0x1f;
const size_t kDerMaxLengthBytes = 4;

const size_t kIpv4Bytes = 4;
const size_t kIpv6Bytes = 16;
const size_t kMaxAddressBytes = kIpv6Bytes;
const size_t kLabelsAfterWildcard = 2;

// Nothing is fetched for a chain: a peer's certificate may name any address
// to fetch its issuer from, and the game dials only where the player said.
const DWORD kChainFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;
// Revocation is not asked for, so it may only be unknown.
const DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// What only says that no authority vouches for the chain.
const DWORD kNoAuthority = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool isLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// "*." then two or more labels of letters, digits and hyphens, none empty
// nor starting or ending with a hyphen. Any other pattern is only itself.
bool isWildcardPattern(const std::string& p) {
    if (p.compare(0, 2, "*.") != 0) return false;
    size_t labels = 0;
    for (size_t start = 2;;) {
        size_t dot = p.find('.', start);
        size_t end = dot == std::string::npos ? p.size() : dot;
        if (end == start || p[start] == '-' || p[end - 1] == '-') return false;
        for (size_t i = start; i < end; i++)
            if (!isLabelChar(p[i])) return false;
        labels++;
        if (dot == std::string::npos) return labels >= kLabelsAfterWildcard;
        start = dot + 1;
    }
}

// The address an IPv4 or IPv6 literal stands for, in out; its length, or 0
// when host is a name.
size_t ipLiteral(const std::string& host, unsigned char (&out)[kMaxAddressBytes]) {
    if (inet_pton(AF_INET, host.c_str(), out) == 1) return kIpv4Bytes;
    if (inet_pton(AF_INET6, host.c_str(), out) == 1) return kIpv6Bytes;
    return 0;
}

// One DER element from p on (before end): its tag and contents; p moves past
// it. False when it does not fit.
bool derNext(const unsigned char*& p, const unsigned char* end, unsigned char& tag, const unsigned char*& body,
             size_t& bodyLen) {
    if (end - p < 2) return false;
    tag = *p++;
    if ((tag & kDerHighTag) == kDerHighTag) return false;
    size_t len = *p++;
    if (len & kDerLongLength) {
        size_t bytes = len & ~static_cast<size_t>(kDerLongLength);
        if (bytes == 0 || bytes > kDerMaxLengthBytes || static_cast<size_t>(end - p) < bytes) return false;
        len = 0;
        for (size_t i = 0; i < bytes; i++) len = len << 8 | *p++;
    }
    if (len > static_cast<size_t>(end - p)) return false;
    body = p;
    bodyLen = len;
    p += len;
    return true;
}

// The contents of the one element that the len bytes at der are; false
// when its tag is not want or anything else is there.
bool derWhole(const unsigned char* der, size_t len, unsigned char want, const unsigned char*& body,
              size_t& bodyLen) {
    const unsigned char* p = der;
    unsigned char tag;
    return derNext(p, der + len, tag, body, bodyLen) && tag == want && p == der + len;
}

// A string of a certificate's name as UTF-8, as OpenSSL compares it: the
// 8-bit kinds as their bytes, a BMPString (UTF-16, big-endian) converted.
// False for kinds no server's name comes in.
bool nameText(unsigned char tag, const unsigned char* body, size_t len, std::string& out) {
    if (tag == kDerUtf8String || tag == kDerPrintableString || tag == kDerIa5String || tag == kDerT61String) {
        out.assign(reinterpret_cast<const char*>(body), len);
        return true;
    }
    if (tag != kDerBmpString || len % 2) return false;
    std::wstring wide(len / 2, L'\0');
    for (size_t i = 0; i < wide.size(); i++) wide[i] = static_cast<wchar_t>(body[2 * i] << 8 | body[2 * i + 1]);
    out.clear();
    if (wide.empty()) return true;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return true;
}

// What c names; a subjectAltName that cannot be read names nothing.
CertNames certNames(PCCERT_CONTEXT c) {
    CertNames names;
    const CERT_INFO* info = c->pCertInfo;
    PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (ext && !readAltNames(ext->Value.pbData, ext->Value.cbData, names)) return CertNames();
    if (!readCommonNames(info->Subject.pbData, info->Subject.cbData, names)) names.commonNames.clear();
    return names;
}

bool isPinned(PCCERT_CONTEXT c, const std::vector<std::string>& pinned) {
    for (const std::string& der : pinned)
        if (der.size() == c->cbCertEncoded && memcmp(der.data(), c->pbCertEncoded, der.size()) == 0) return true;
    return false;
}

// What the chain's own trust errors mean when no authority is needed.
std::string trustWhy(DWORD errors) {
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return kWhyDates;
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return kWhyUsage;
    return errors ? kWhyChain : "";
}

// Windows' own verdict on a chain for a TLS server by that name: authority,
// dates, usage and name. An address goes unnamed to it (Wine's matches DNS
// names only); our own check of the names follows anyway.
std::string policyWhy(PCCERT_CHAIN_CONTEXT chain, const std::string& host, bool hostIsAddress) {
    std::wstring wideHost = widen(host.c_str());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = hostIsAddress ? nullptr : &wideHost[0];
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof para;
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) return kWhyChain;
    switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
        return "";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        return kWhyAuthority;
    case CERT_E_EXPIRED:
        return kWhyDates;
    case CERT_E_WRONG_USAGE:
        return kWhyUsage;
    case CERT_E_CN_NO_MATCH:
        return kWhyNames + host;
    default:
        return kWhyChain;
    }
}

}  // namespace

bool dnsNameMatches(const std::string& pattern, const std::string& host) {
    if (pattern.empty() || pattern.find('\0') != std::string::npos) return false;
    if (!isWildcardPattern(pattern))
        return pattern.size() == host.size() && sameIgnoringCase(pattern.data(), host.data(), host.size());
    // The star stands for one whole label: never empty, never across a dot.
    size_t suffix = pattern.size() - 1;
    if (host.size() <= suffix) return false;
    size_t stem = host.size() - suffix;
    if (!sameIgnoringCase(host.data() + stem, pattern.data() + 1, suffix)) return false;
    if (stem == 1 && host[0] == '*') return true;   // as OpenSSL lets it
    for (size_t i = 0; i < stem; i++)
        if (!isLabelChar(host[i])) return false;
    return true;
}

bool namesCoverHost(const CertNames& names, const std::string& host) {
    unsigned char ip[kMaxAddressBytes];
    size_t ipLen = ipLiteral(host, ip);
    if (ipLen) {
        for (const std::string& a : names.ips)
            if (a.size() == ipLen && memcmp(a.data(), ip, ipLen) == 0) return true;
        return false;
    }
    for (const std::string& pattern : names.dns)
        if (dnsNameMatches(pattern, host)) return true;
    if (!names.dns.empty()) return false;
    for (const std::string& cn : names.commonNames)
        if (dnsNameMatches(cn, host)) return true;
    return false;
}

bool readAltNames(const unsigned char* der, size_t len, CertNames& out) {
    unsigned char tag;
    const unsigned char* body;
    size_t bodyLen;
    if (!derWhole(der, len, kDerSequence, body, bodyLen)) return false;
    const unsigned char* bodyEnd = body + bodyLen;
    while (body != bodyEnd) {
        const unsigned char* value;
        size_t valueLen;
        if (!derNext(body, bodyEnd, tag, value, valueLen)) return false;
        if (tag == kAltDnsName) out.dns.emplace_back(reinterpret_cast<const char*>(value), valueLen);
        if (tag == kAltIpAddress) out.ips.emplace_back(reinterpret_cast<const char*>(value), valueLen);
    }
    return true;
}

bool readCommonNames(const unsigned char* der, size_t len, CertNames& out) {
    const unsigned char* rdns;
    size_t rdnsLen;
    if (!derWhole(der, len, kDerSequence, rdns, rdnsLen)) return false;
    const unsigned char* rdnsEnd = rdns + rdnsLen;
    while (rdns != rdnsEnd) {
        unsigned char tag;
        const unsigned char* set;
        size_t setLen;
        if (!derNext(rdns, rdnsEnd, tag, set, setLen) || tag != kDerSet) return false;
        const unsigned char* setEnd = set + setLen;
        while (set != setEnd) {
            const unsigned char *pair, *oid, *value;
            size_t pairLen, oidLen, valueLen;
            if (!derNext(set, setEnd, tag, pair, pairLen) || tag != kDerSequence) return false;
            const unsigned char* pairEnd = pair + pairLen;
            if (!derNext(pair, pairEnd, tag, oid, oidLen) || tag != kDerOid) return false;
            if (!derNext(pair, pairEnd, tag, value, valueLen) || pair != pairEnd) return false;
            std::string text;
            if (oidLen == sizeof kOidCommonName && memcmp(oid, kOidCommonName, oidLen) == 0 &&
                nameText(tag, value, valueLen, text))
                out.commonNames.push_back(text);
        }
    }
    return true;
}

std::string serverCertWhy(PCCERT_CONTEXT leaf, const std::vector<std::string>& pinned, const std::string& host,
                          HCERTCHAINENGINE engine) {
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(std::size(serverAuth));
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, leaf, nullptr, leaf->hCertStore, &para, kChainFlags, nullptr, &chain))
        return kWhyChain;
    DWORD errors = chain->TrustStatus.dwErrorStatus & ~kRevocationUnknown;
    unsigned char ip[kMaxAddressBytes];
    bool hostIsAddress = ipLiteral(host, ip) > 0;
    std::string why;
    if (isPinned(leaf, pinned)) {
        // The player vouches for this very certificate, whatever signed it.
        why = trustWhy(errors & ~kNoAuthority);
    } else if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) {
        // Wine's policy passes a chain that stops short of any root.
        why = kWhyAuthority;
    } else {
        why = policyWhy(chain, host, hostIsAddress);
        // Anything amiss that the policy let through.
        if (why.empty() && errors) why = kWhyChain;
    }
    CertFreeCertificateChain(chain);
    if (why.empty() && !namesCoverHost(certNames(leaf), host)) why = kWhyNames + host;
    return why;
}
