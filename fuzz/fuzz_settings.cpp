// parseSettings on arbitrary settings.ini text. Whatever the bytes, the
// result keeps every limit, binds no key twice, reports a bounded number
// of problems, and writes out as a file that reads back the same, cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/settings.h"

// One console line each: the quoted parts are cut short.
static const size_t kLongestProblem = 400;
static const size_t kMostProblems = 51;

static bool withinLimits(const Settings& s) {
    return s.mouseSensitivity >= kSensitivityMin && s.mouseSensitivity <= kSensitivityMax &&
           s.fieldOfView >= kFieldOfViewMin && s.fieldOfView <= kFieldOfViewMax && s.masterVolume >= kVolumeMin &&
           s.masterVolume <= kVolumeMax && s.effectsVolume >= kVolumeMin && s.effectsVolume <= kVolumeMax &&
           s.uiScale >= kUiScaleMin && s.uiScale <= kUiScaleMax && s.windowWidth >= kWindowWidthMin &&
           s.windowWidth <= kWindowWidthMax && s.windowHeight >= kWindowHeightMin &&
           s.windowHeight <= kWindowHeightMax;
}

static bool keysDistinct(const Settings& s) {
    for (int a = 0; a < kActionCount; a++) {
        if (s.keys[a] == SDLK_ESCAPE) return false;
        for (int b = a + 1; b < kActionCount; b++)
            if (keyMatches(s.keys[a], s.keys[b])) return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    Settings s = parseSettings(text, problems);
    if (!withinLimits(s) || !keysDistinct(s)) abort();
    if (problems.size() > kMostProblems) abort();
    for (const std::string& p : problems)
        if (p.empty() || p.size() > kLongestProblem || p.find('\n') != std::string::npos) abort();
    std::vector<std::string> again;
    Settings back = parseSettings(formatSettings(s), again);
    if (!again.empty() || !sameSettings(back, s)) abort();
    return 0;
}
