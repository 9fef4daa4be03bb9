// The Windows build's account store, driven from a Linux test: makes a
// database with the accounts a file lists, or checks that a database (made
// by the Linux build) signs exactly those players in. Exit 0 on success.
//   store_probe make  DB ACCOUNTS
//   store_probe check DB ACCOUNTS
// ACCOUNTS: UTF-8 lines "name<TAB>password".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/db.h"

namespace {

// Enough work to be a real verifier, little enough for a test.
const int kProbeIterations = 1000;

bool readAccounts(const char* path, std::vector<std::pair<std::string, std::string>>& out) {
    FILE* f = openFile(path, "rb");
    if (!f) return false;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        size_t tab = l.find('\t');
        if (tab == std::string::npos) continue;
        out.push_back({l.substr(0, tab), l.substr(tab + 1)});
    }
    fclose(f);
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: store_probe make|check DB ACCOUNTS\n");
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> accounts;
    if (!readAccounts(argv[3], accounts)) {
        fprintf(stderr, "cannot read accounts from %s\n", argv[3]);
        return 2;
    }
    if (!dbInit(argv[2])) return 1;
    dbSetIterations(kProbeIterations);
    int failures = 0;
    for (const auto& a : accounts) {
        if (strcmp(argv[1], "make") == 0) {
            if (!dbRegister(a.first.c_str(), a.second.c_str())) failures++;
            continue;
        }
        bool right = dbLogin(a.first.c_str(), a.second.c_str());
        bool wrong = dbLogin(a.first.c_str(), (a.second + "x").c_str());
        printf("%s: right password %s, wrong one %s\n", a.first.c_str(), right ? "signs in" : "REFUSED",
               wrong ? "SIGNS IN" : "refused");
        failures += !right || wrong;
    }
    dbClose();
    return failures == 0 ? 0 : 1;
}
