// What a benchmark's exit status says, the same for every benchmark; the
// Makefile's bench target names it after each run:
//   0  measured, and every target held
//   1  a target was measured and missed
//   2  something asked for could not be measured or judged (no display, a
//      server that did not start, a run that did not offer its load...)
// A missed target is news whatever else could not be judged, so 1 wins
// over 2; the last line names both.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum BenchExit { kBenchHeld = 0, kBenchMissed = 1, kBenchCouldNotMeasure = 2 };

// What one run found: each target it measured and missed, and each thing
// it was asked to judge and could not.
struct BenchVerdict {
    std::vector<std::string> missed;
    std::vector<std::string> notJudged;
};

inline int benchExitCode(const BenchVerdict& v) {
    if (!v.missed.empty()) return kBenchMissed;
    if (!v.notJudged.empty()) return kBenchCouldNotMeasure;
    return kBenchHeld;
}

inline std::string benchJoined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
    return s;
}

// The run's last line, and its exit status.
inline int benchFinish(const char* bench, const BenchVerdict& v) {
    int code = benchExitCode(v);
    if (code == kBenchHeld) printf("%s: every target held\n", bench);
    if (!v.missed.empty()) printf("%s: TARGET MISSED: %s\n", bench, benchJoined(v.missed).c_str());
    if (!v.notJudged.empty()) printf("%s: NOT JUDGED: %s\n", bench, benchJoined(v.notJudged).c_str());
    fflush(stdout);
    return code;
}

// A run that cannot start measuring at all.
inline int benchCannotMeasure(const char* bench, const std::string& why) {
    fprintf(stderr, "%s: %s\n", bench, why.c_str());
    BenchVerdict v;
    v.notJudged.push_back(why);
    return benchFinish(bench, v);
}
