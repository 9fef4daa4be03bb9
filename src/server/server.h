// The game server: accepts connections, signs players in against the
// accounts database and relays presence and chat between the players in
// the game. Everything but the password hashing runs on one event-loop
// thread, so the session table needs no lock.
#pragma once

#include <cstddef>

#include "server/config.h"

// Limits a connection is held to.
const size_t kMaxClientLine = 4096;         // longer: the connection is closed
const size_t kMaxSendQueue = 1024 * 1024;   // unsent bytes before a client is dropped
const size_t kPlayersPerList = 100;         // players_list entries per line, under 20 KiB

// Runs until SIGINT or SIGTERM; the process exit code.
int runServer(const ServerConfig& cfg);
