// The server's console: one tagged line per event, progress to the
// standard output and failures to the standard error stream, each flushed
// at once so that a supervisor or a test reading the pipe sees it.
#pragma once

#include <string>

void logInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A client-chosen text made safe for one console line: control bytes and
// DEL become '?', and it is cut at 64 bytes, at a character's start.
std::string printable(const std::string& text);

// A name typed at a sign-in that was refused, as "name #" and a short keyed
// hash: people type passwords into the name field, so such a name never
// reaches the log as typed. The key is new with each run, so the same name
// tells the same tag within one log and nothing outside it.
std::string refusedName(const std::string& name);
