// Command-line settings of brakvel-server.
#pragma once

#include <string>

struct ServerConfig {
    std::string host = "0.0.0.0";             // address to listen on
    int port = 5002;                           // 0: any free port (printed)
    std::string dbPath = "brakvel-server.db";  // the accounts database
    int iterations = 600000;                   // PBKDF2 work for new accounts
};

// 0: go on; 1: --help was asked for (usage printed); 2: bad arguments
// (a message printed to the standard error stream).
int parseArgs(int argc, char** argv, ServerConfig& cfg);

void printUsage(const char* program);
