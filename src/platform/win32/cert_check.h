// The check of a TLS server's certificate on Windows, apart from the
// connection so that it can be tried on certificates alone. It agrees with
// what OpenSSL checks on Linux: a certificate of the trusted folder is a
// pinned leaf, never an authority; otherwise the system's authorities vouch
// for a chain meant for a TLS server; either way the dates count and the
// certificate must name the host dialled.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

// What a certificate names: its subjectAltName entries, each as its bytes (a
// NUL inside one stays in it), and the common names of its subject, UTF-8.
struct CertNames {
    std::vector<std::string> dns;
    std::vector<std::string> ips;   // 4 or 16 bytes
    std::vector<std::string> commonNames;
};

// One DNS name of a certificate against a host name, as OpenSSL's
// X509_check_host without partial wildcards: letters in either case; "*"
// only as the whole leftmost label with at least two labels after it,
// standing for one label of letters, digits and hyphens; a name holding a
// NUL matches nothing.
bool dnsNameMatches(const std::string& pattern, const std::string& host);

// The names cover host: an IPv4 or IPv6 literal by an address entry alone,
// any other host by a DNS entry, or by a common name when there is none.
bool namesCoverHost(const CertNames& names, const std::string& host);

// Adds the DNS and address entries of a subjectAltName extension's DER value
// to out; false when it is not well formed.
bool readAltNames(const unsigned char* der, size_t len, CertNames& out);

// Adds the common names of a certificate's subject (its DER Name) to out;
// false when it is not well formed.
bool readCommonNames(const unsigned char* der, size_t len, CertNames& out);

// Why the server's certificate is not to be trusted for host; empty when it
// is. leaf's store holds whatever else the server sent; pinned holds the DER
// certificates of the trusted folder. A null engine is the system's, whose
// authorities count; nothing is fetched to build the chain.
std::string serverCertWhy(PCCERT_CONTEXT leaf, const std::vector<std::string>& pinned, const std::string& host,
                          HCERTCHAINENGINE engine);
