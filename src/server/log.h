// The server's console: one tagged line per event, progress to the
// standard output and failures to the standard error stream, each flushed
// at once so that a supervisor or a test reading the pipe sees it.
#pragma once

#include <chrono>
#include <string>

// Text: "[Server] message". JSON: one object a line, {"time", "level",
// "tag", "msg"}, for a log collector; any text in it is escaped, and bytes
// that are not UTF-8 become U+FFFD.
enum LogFormat { kLogText, kLogJson, kLogFormatCount };
extern const char* const kLogFormatName[kLogFormatCount];

// The format of that name; false for none.
bool logFormatOf(const std::string& name, LogFormat& out);

// Set once at start, before any worker thread logs.
void logSetFormat(LogFormat format);

// The line emit writes for one message, without its line feed; time is the
// wall clock's now.
std::string logLine(LogFormat format, bool error, const char* msg, std::chrono::system_clock::time_point time);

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

// Repeated events of one kind from one address (refused connections, a
// churn of connections opened and closed): the first after a quiet spell
// is logged at once, the rest are counted and told in one line at most
// every kLogGroupGapSec. A plain struct per address and kind, kept by the
// caller.
typedef std::chrono::steady_clock::time_point LogTime;
const int kLogGroupGapSec = 5;

struct LogGroup {
    LogTime lastLog;   // the last line; unset before the first
    int held = 0;      // events counted since, not yet told
};

// One event. How many events a line logged now tells (this one and those
// held before it), or 0 when it is held for a later line.
int logGroupTake(LogGroup& g, LogTime now);

// One event that never gets a line of its own: held for the next one that
// sums up.
void logGroupHold(LogGroup& g);

// The held events once the gap since the last line is over, now told (or
// at once with all set, for a last line when the server stops); 0 when
// none are due.
int logGroupDue(LogGroup& g, LogTime now, bool all = false);

// Nothing held and the gap over: the group may be forgotten.
bool logGroupQuiet(const LogGroup& g, LogTime now);
