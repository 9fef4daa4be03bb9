// The synthesised effects, the mixer driven through its callback without a
// device, and a real SDL device on the disk driver writing to a scratch file.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects.h"
#include "audio/mixer.h"
#include "unit/store_scratch.h"

namespace {

using Samples = std::vector<int16_t>;

int maxAbs(const Samples& s, size_t from, size_t to) {
    int m = 0;
    for (size_t i = from; i < to && i < s.size(); i++) m = std::max(m, std::abs((int)s[i]));
    return m;
}

// ---------------------------------------------------------------- effects

struct GenCase {
    const char* name;
    Samples (*gen)();
    size_t length;
    int peak;           // the formula's largest possible amplitude
};

const GenCase kGenerators[] = {
    {"step", _genStep, 1874, 9000},
    {"jump", _genJump, 4189, 13000},
    {"land", _genLand, 2866, 16000},
};

TEST(AudioEffects, LengthsAndAmplitudesOfTheThreeEffects) {
    for (const GenCase& c : kGenerators) {
        srand(42);
        Samples s = c.gen();
        EXPECT_EQ(s.size(), c.length) << c.name;
        EXPECT_LE(maxAbs(s, 0, s.size()), c.peak) << c.name;
        // Loud at the start, faded to almost nothing at the end.
        EXPECT_GT(maxAbs(s, 0, s.size() / 10), c.peak / 10) << c.name;
        EXPECT_LE(std::abs((int)s.back()), c.peak / 1000) << c.name;
    }
}

TEST(AudioEffects, JumpStartsAt814AndIsTheSameWhateverTheSeed) {
    srand(1);
    Samples a = _genJump();
    srand(999);
    Samples b = _genJump();
    ASSERT_EQ(a.size(), 4189u);
    EXPECT_EQ(a[0], 814);
    EXPECT_EQ(a, b);
}

// What each effect is, from its description rather than its code: a tone of
// a known pitch (a sweep for the jump) and a share of noise under a known
// envelope. The envelope bounds every sample; the pitch shows up as the
// tone's correlation with a sine of that frequency, and not of another.
const double kRate = 22050.0;
const double kTurn = 6.283185307179586;

double stepEnv(double t) { return (1 - t) * (1 - t); }
double jumpEnv(double t) { return 1 - t; }
double landEnv(double t) { return std::exp(-20.0 * t); }

struct ToneCase {
    const char* name;
    Samples (*gen)();
    double (*env)(double t);
    double amplitude;   // of tone plus noise together
    double toneShare;   // of the amplitude
    double hz;
};

const ToneCase kTones[] = {
    {"step", _genStep, stepEnv, 9000, 0.45, 110},
    {"land", _genLand, landEnv, 16000, 0.65, 50},
};

// Least-squares amplitude of env(t) * sin(2 pi hz i / rate) in s.
double toneAmplitude(const Samples& s, double (*env)(double), double hz) {
    double num = 0, den = 0;
    for (size_t i = 0; i < s.size(); i++) {
        double t = (double)i / (double)s.size();
        double w = env(t) * std::sin(kTurn * hz * (double)(i + 1) / kRate);
        num += w * s[i];
        den += w * w;
    }
    return num / den;
}

TEST(AudioEffects, EverySampleStaysUnderItsEnvelope) {
    struct Bound {
        const char* name;
        Samples (*gen)();
        double (*env)(double t);
        double amplitude;
    } bounds[] = {
        {"step", _genStep, stepEnv, 9000},
        {"jump", _genJump, jumpEnv, 13000},
        {"land", _genLand, landEnv, 16000},
    };
    for (const Bound& b : bounds) {
        srand(7);
        Samples s = b.gen();
        for (size_t i = 0; i < s.size(); i++) {
            double limit = b.amplitude * b.env((double)i / (double)s.size()) + 1;
            ASSERT_LE(std::abs((int)s[i]), limit) << b.name << " sample " << i;
        }
    }
}

TEST(AudioEffects, TonesHaveTheirPitchAndShare) {
    for (const ToneCase& c : kTones) {
        srand(2024);
        Samples s = c.gen();
        double want = c.amplitude * c.toneShare;
        EXPECT_NEAR(toneAmplitude(s, c.env, c.hz), want, 0.1 * want) << c.name << " at its pitch";
        EXPECT_LT(std::fabs(toneAmplitude(s, c.env, 10 * c.hz)), 0.1 * want) << c.name << " ten times higher";
    }
}

// The jump sweeps from 220 Hz to 880 Hz: 550 Hz on average over 190 ms is
// 104.5 cycles, two zero crossings each, wider apart at the start.
TEST(AudioEffects, JumpSweepsUpFrom220To880Hertz) {
    Samples s = _genJump();
    int crossings = 0;
    std::vector<size_t> at;
    for (size_t i = 1; i < s.size(); i++)
        if ((s[i - 1] < 0) != (s[i] < 0)) {
            crossings++;
            at.push_back(i);
        }
    EXPECT_NEAR(crossings, 209, 2);
    ASSERT_GE(at.size(), 3u);
    // Half a period: 50 samples at 220 Hz (within 10 %: it rises at once),
    // 12.5 at 880 Hz.
    EXPECT_NEAR((double)(at[1] - at[0]), kRate / (2 * 220), 5);
    EXPECT_NEAR((double)(at[at.size() - 1] - at[at.size() - 2]), kRate / (2 * 880), 2);
}

TEST(AudioEffects, LandingEnvelopeIsBelowOnePercentFrom23PercentOn) {
    srand(42);
    Samples s = _genLand();
    ASSERT_EQ(s.size(), 2866u);
    // e^(-20 t) < 0.01 from t = ln(100) / 20 = 0.2303, sample 660.
    size_t quiet = (size_t)std::ceil(std::log(100.0) / 20.0 * 2866);
    EXPECT_EQ(quiet, 660u);
    EXPECT_LT(maxAbs(s, quiet, s.size()), 160);     // 1 % of 16000
    EXPECT_GT(maxAbs(s, 0, s.size() / 10), 1600);
}

// How many rand() calls a generator makes, from where the sequence resumes.
int drawsMadeBy(Samples (*gen)(), unsigned seed) {
    srand(seed);
    gen();
    int next = rand();
    srand(seed);
    for (int n = 0; n < 100000; n++)
        if (rand() == next) return n;
    return -1;
}

TEST(AudioEffects, NoiseDrawsOneRandomNumberPerSampleAndTheJumpNone) {
    EXPECT_EQ(drawsMadeBy(_genStep, 11), 1874);
    EXPECT_EQ(drawsMadeBy(_genLand, 11), 2866);
    EXPECT_EQ(drawsMadeBy(_genJump, 11), 0);
}

TEST(AudioEffects, SameSeedGivesIdenticalEffectsAndAnotherSeedDifferentNoise) {
    srand(42);
    Samples s1 = _genStep(), l1 = _genLand();
    srand(42);
    Samples s2 = _genStep(), l2 = _genLand();
    srand(43);
    Samples s3 = _genStep();
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(l1, l2);
    EXPECT_NE(s1, s3);
}

TEST(AudioEffects, BuildFillsStepJumpLandInThatDrawOrder) {
    srand(42);
    Samples step = _genStep();
    Samples jump = _genJump();
    Samples land = _genLand();
    srand(42);
    sndBuild();
    EXPECT_EQ(_sndStep, step);
    EXPECT_EQ(_sndJump, jump);
    EXPECT_EQ(_sndLand, land);
}

void resetVoices(SoundSystem& s) {
    std::lock_guard<std::mutex> lock(s.mtx);
    for (SoundSystem::Channel& c : s.channels) c = SoundSystem::Channel();
}

TEST(AudioEffects, PlayFunctionsHandTheirEffectToTheGlobalMixer) {
    ASSERT_EQ(snd.dev, 0u);   // no device here: voices fill and stay
    resetVoices(snd);
    srand(42);
    sndBuild();
    playStep();
    playJump();
    playLand();
    EXPECT_EQ(snd.channels[0].samples, _sndStep);
    EXPECT_EQ(snd.channels[1].samples, _sndJump);
    EXPECT_EQ(snd.channels[2].samples, _sndLand);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(snd.channels[i].active);
    EXPECT_FALSE(snd.channels[3].active);
    resetVoices(snd);
}

// ------------------------------------------------------------------ mixer

// One callback as SDL's audio thread would make it. The buffer starts as
// garbage, so a missing silence fill shows.
Samples mixOnce(SoundSystem& s, int frames) {
    std::vector<Uint8> bytes((size_t)frames * 2, 0x5A);
    SoundSystem::callback(&s, bytes.data(), (int)bytes.size());
    Samples out((size_t)frames);
    memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

Samples ramp(int n, int from) {
    Samples s((size_t)n);
    for (int i = 0; i < n; i++) s[(size_t)i] = (int16_t)(from + i);
    return s;
}

TEST(Mixer, NothingPlayingGivesSilence) {
    SoundSystem s;
    Samples out = mixOnce(s, kSndBufferFrames);
    EXPECT_EQ(out, Samples(kSndBufferFrames, 0));
}

struct SumCase {
    std::vector<int> voices;
    int expected;
};

TEST(Mixer, VoicesAddWithSaturationVoiceByVoice) {
    const SumCase cases[] = {
        {{30000, 10000}, 32767},
        {{-30000, -10000}, -32768},
        {{32767, 32767}, 32767},
        {{-32768, -32768}, -32768},
        {{1000, -300}, 700},
        // Clipped after the second voice, so the third pulls it back down.
        {{30000, 10000, -10000}, 22767},
        {{-30000, -10000, 10000}, -22768},
    };
    for (const SumCase& c : cases) {
        SoundSystem s;
        for (int v : c.voices) s.play(Samples{(int16_t)v});
        Samples out = mixOnce(s, 4);
        EXPECT_EQ(out[0], c.expected) << c.voices[0] << " + " << c.voices[1];
        EXPECT_EQ(out[1], 0);
        for (const SoundSystem::Channel& ch : s.channels) EXPECT_FALSE(ch.active);
    }
}

TEST(Mixer, SameEffectTwiceTakesTwoVoicesAndClips) {
    SoundSystem s;
    Samples e = {20000, 100, -20000};
    s.play(e);
    s.play(e);
    EXPECT_TRUE(s.channels[0].active);
    EXPECT_TRUE(s.channels[1].active);
    Samples out = mixOnce(s, 3);
    EXPECT_EQ(out, (Samples{32767, 200, -32768}));
}

TEST(Mixer, NinthEffectIsDroppedAndTheEightPlayOn) {
    SoundSystem s;
    for (int v = 0; v < kSndVoices; v++) s.play(Samples(1000, (int16_t)(v + 1)));
    s.play(Samples(1000, 5000));
    for (int v = 0; v < kSndVoices; v++) {
        EXPECT_TRUE(s.channels[v].active);
        EXPECT_EQ(s.channels[v].samples, Samples(1000, (int16_t)(v + 1))) << "voice " << v;
    }
    Samples out = mixOnce(s, kSndBufferFrames);
    EXPECT_EQ(out, Samples(kSndBufferFrames, 36));   // 1 + 2 + ... + 8
    for (int v = 0; v < kSndVoices; v++) EXPECT_EQ(s.channels[v].pos, kSndBufferFrames);
}

TEST(Mixer, PlayTakesTheFirstIdleVoice) {
    SoundSystem s;
    s.play(Samples{1});
    s.play(Samples(2000, 2));
    s.play(Samples{3});
    mixOnce(s, 16);   // voices 0 and 2 finish, 1 plays on
    s.play(Samples{4});
    EXPECT_EQ(s.channels[0].samples, Samples{4});
    EXPECT_TRUE(s.channels[0].active);
    EXPECT_FALSE(s.channels[2].active);
    s.play(Samples{5});
    EXPECT_EQ(s.channels[2].samples, Samples{5});
}

struct SpanCase {
    int length;
    int idleAfterBuffer;   // the buffer (1-based) that mixes the last sample
};

TEST(Mixer, LongEffectContinuesAcrossBuffersAndFreesItsVoiceInTheLast) {
    const SpanCase cases[] = {{1300, 3}, {1024, 2}, {513, 2}, {512, 1}, {1, 1}};
    for (const SpanCase& c : cases) {
        SoundSystem s;
        Samples effect = ramp(c.length, 1);
        s.play(effect);
        Samples heard;
        for (int b = 1; b <= c.idleAfterBuffer + 1; b++) {
            Samples out = mixOnce(s, kSndBufferFrames);
            heard.insert(heard.end(), out.begin(), out.end());
            EXPECT_EQ(s.channels[0].active, b < c.idleAfterBuffer) << c.length << " after buffer " << b;
        }
        Samples expected = effect;
        expected.resize(heard.size(), 0);
        EXPECT_EQ(heard, expected) << c.length;
    }
}

TEST(Mixer, EffectStartedBetweenBuffersBeginsAtTheNextBufferStart) {
    SoundSystem s;
    s.play(ramp(1000, 1));
    mixOnce(s, kSndBufferFrames);
    s.play(Samples{100, 200});
    Samples out = mixOnce(s, kSndBufferFrames);
    EXPECT_EQ(out[0], 513 + 100);
    EXPECT_EQ(out[1], 514 + 200);
    EXPECT_EQ(out[2], 515);
}

TEST(Mixer, EmptyEffectTakesAVoiceUntilTheNextCallback) {
    SoundSystem s;
    s.play(Samples());
    EXPECT_TRUE(s.channels[0].active);
    Samples out = mixOnce(s, kSndBufferFrames);
    EXPECT_FALSE(s.channels[0].active);
    EXPECT_EQ(out, Samples(kSndBufferFrames, 0));
}

TEST(Mixer, PlayedEffectIsAPrivateCopy) {
    SoundSystem s;
    Samples e = {1, 2, 3};
    s.play(e);
    e.assign(3, 9);
    EXPECT_EQ(mixOnce(s, 3), (Samples{1, 2, 3}));
}

// ------------------------------------------------------------ the device

TEST(SoundDevice, WithoutAudioInitFailsCleanlyAndStaysSafe) {
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SoundSystem s;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = s.init();
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.dev, 0u);
    EXPECT_EQ(out, "");
    ASSERT_GE(err.size(), 8u);
    EXPECT_EQ(err.rfind("[SND] ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    // The game runs on silent: voices fill, close is a no-op, twice.
    s.play(Samples{1, 2});
    EXPECT_TRUE(s.channels[0].active);
    s.close();
    s.close();
    EXPECT_EQ(s.dev, 0u);
}

// SDL's disk driver stands in for a sound card: whatever the callback mixes
// is written raw to SDL_DISKAUDIOFILE.
class SoundDeviceDisk : public testing::Test {
protected:
    std::string dir;
    std::string file;
    SavedEnv driver = saveEnv("SDL_AUDIODRIVER");
    SavedEnv outFile = saveEnv("SDL_DISKAUDIOFILE");

    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        file = dir + "/out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override {
        snd.close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        restoreEnv(driver);
        restoreEnv(outFile);
        removeScratchDir(dir);
    }
};

bool voiceBusy(SoundSystem& s, int v) {
    std::lock_guard<std::mutex> lock(s.mtx);
    return s.channels[v].active;
}

TEST_F(SoundDeviceDisk, JumpReachesTheDeviceIntactBetweenSilences) {
    resetVoices(snd);
    srand(42);
    sndBuild();
    testing::internal::CaptureStdout();
    bool ok = snd.init();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << SDL_GetError();
    EXPECT_NE(snd.dev, 0u);
    EXPECT_EQ(out, "[SND] Аудио запущено 22050 Hz\n");

    playJump();
    // The audio thread frees the voice in the buffer that mixes the last
    // sample; bounded in case the device never runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (voiceBusy(snd, 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(voiceBusy(snd, 0));
    snd.close();   // writes out the last buffer
    EXPECT_EQ(snd.dev, 0u);
    snd.close();

    std::string raw = readBytes(file);
    ASSERT_EQ(raw.size() % (kSndBufferFrames * 2), 0u);
    Samples heard(raw.size() / 2);
    memcpy(heard.data(), raw.data(), raw.size());
    ASSERT_GE(heard.size(), _sndJump.size());

    // Silence, then the whole jump from the start of a buffer, then silence.
    size_t start = 0;
    while (start < heard.size() && heard[start] == 0) start++;
    ASSERT_LT(start, heard.size()) << "only silence was written";
    EXPECT_EQ(start % kSndBufferFrames, 0u);
    ASSERT_LE(start + _sndJump.size(), heard.size());
    EXPECT_EQ(Samples(heard.begin() + (long)start, heard.begin() + (long)(start + _sndJump.size())), _sndJump);
    for (size_t i = start + _sndJump.size(); i < heard.size(); i++) ASSERT_EQ(heard[i], 0) << "sample " << i;
}

}  // namespace
