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

// One callback as SDL's audio thread would make it: frames of left and
// right, interleaved. The buffer starts as garbage, so a missing silence
// fill shows.
Samples mixOnce(SoundSystem& s, int frames) {
    std::vector<Uint8> bytes((size_t)frames * kSndOutChannels * 2, 0x5A);
    SoundSystem::callback(&s, bytes.data(), (int)bytes.size());
    Samples out((size_t)frames * kSndOutChannels);
    memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

const int kLeft = 0, kRight = 1;

// One ear of interleaved frames.
Samples ear(const Samples& frames, int which) {
    Samples out;
    for (size_t i = (size_t)which; i < frames.size(); i += kSndOutChannels) out.push_back(frames[i]);
    return out;
}

const int kCeiling = (int)kLimiterCeiling;

Samples ramp(int n, int from) {
    Samples s((size_t)n);
    for (int i = 0; i < n; i++) s[(size_t)i] = (int16_t)(from + i);
    return s;
}

TEST(Mixer, NothingPlayingGivesSilence) {
    SoundSystem s;
    Samples out = mixOnce(s, kSndBufferFrames);
    EXPECT_EQ(out, Samples(kSndBufferFrames * kSndOutChannels, 0));
}

struct SumCase {
    std::vector<int> voices;
    int expected;
};

// The voices add in full; a sum past the ceiling is turned down to it, never
// clipped, and one that stays under passes as it is.
TEST(Mixer, VoicesAddAndTheLimiterHoldsTheSumAtItsCeiling) {
    const SumCase cases[] = {
        {{30000, 10000}, kCeiling},
        {{-30000, -10000}, -kCeiling},
        {{32767, 32767}, kCeiling},
        {{-32768, -32768}, -kCeiling},
        {{1000, -300}, 700},
        // Summed before the limiter, so the third voice brings it under.
        {{30000, 10000, -10000}, 30000},
        {{-30000, -10000, 10000}, -30000},
    };
    for (const SumCase& c : cases) {
        SoundSystem s;
        for (int v : c.voices) s.play(Samples{(int16_t)v});
        Samples out = mixOnce(s, 4);
        EXPECT_EQ(out[0], c.expected) << c.voices[0] << " + " << c.voices[1];
        EXPECT_EQ(out[1], c.expected) << "the right ear as the left";
        EXPECT_EQ(out[2], 0);
        for (const SoundSystem::Channel& ch : s.channels) EXPECT_FALSE(ch.active);
    }
}

TEST(Mixer, SameEffectTwiceTakesTwoVoicesAndIsLimited) {
    SoundSystem s;
    Samples e = {20000, 100, -20000};
    s.play(e);
    s.play(e);
    EXPECT_TRUE(s.channels[0].active);
    EXPECT_TRUE(s.channels[1].active);
    Samples left = ear(mixOnce(s, 3), kLeft);
    EXPECT_EQ(left[0], kCeiling);
    // Still turned down just after the peak, then the peak again.
    EXPECT_GT(left[1], 0);
    EXPECT_LT(left[1], 200);
    EXPECT_EQ(left[2], -kCeiling);
}

TEST(Mixer, AnEffectBeyondTheVoicesIsDroppedAndTheOthersPlayOn) {
    SoundSystem s;
    for (int v = 0; v < kSndVoices; v++) s.play(Samples(1000, (int16_t)(v + 1)));
    s.play(Samples(1000, 5000));
    for (int v = 0; v < kSndVoices; v++) {
        EXPECT_TRUE(s.channels[v].active);
        EXPECT_EQ(s.channels[v].samples, Samples(1000, (int16_t)(v + 1))) << "voice " << v;
    }
    Samples out = mixOnce(s, kSndBufferFrames);
    EXPECT_EQ(out, Samples(kSndBufferFrames * kSndOutChannels, kSndVoices * (kSndVoices + 1) / 2));   // 1 + 2 + ...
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
            Samples out = ear(mixOnce(s, kSndBufferFrames), kLeft);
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
    Samples out = ear(mixOnce(s, kSndBufferFrames), kRight);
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
    EXPECT_EQ(out, Samples(kSndBufferFrames * kSndOutChannels, 0));
}

TEST(Mixer, PlayedEffectIsAPrivateCopy) {
    SoundSystem s;
    Samples e = {1, 2, 3};
    s.play(e);
    e.assign(3, 9);
    EXPECT_EQ(mixOnce(s, 3), (Samples{1, 1, 2, 2, 3, 3}));
}

// ---------------------------------------------------------- fight sounds

// What each fight sound is, written from its description: length, a tone
// sweeping between two pitches under a known envelope with a known share
// of the amplitude, and the rest noise. Measured as the effects above are.
double decayEnv(double rate, double t) { return std::exp(-rate * t); }
double swellEnv(double t) { return std::sin(kTurn / 2 * t); }
double fadeEnv(double t) { return 1 - t; }

struct FightSoundCase {
    const char* name;
    int sound;
    double seconds;
    double startHz, endHz;
    double toneShare;
    int envelope;     // SoundEnvelope
    double decay;     // for kEnvDecay
    double amplitude;
    int category;
};

const FightSoundCase kFightSounds[] = {
    {"pistol", kSndPistol, 0.20, 260, 260, 0.45, kEnvDecay, 14, 18000, kSoundEffects},
    {"AK-47", kSndAK, 0.09, 520, 520, 0.55, kEnvDecay, 18, 15000, kSoundEffects},
    {"throw", kSndThrow, 0.18, 300, 700, 0.30, kEnvSwell, 0, 6000, kSoundEffects},
    {"blast", kSndBlast, 1.30, 48, 30, 0.40, kEnvDecay, 3.5, 28000, kSoundEffects},
    {"bite", kSndBite, 0.22, 180, 180, 0.35, kEnvDecay, 10, 12000, kSoundWorld},
    {"zombie death", kSndZombieDeath, 0.60, 220, 70, 0.70, kEnvFade, 0, 11000, kSoundWorld},
    {"groan", kSndGroanNormal, 0.90, 95, 85, 0.80, kEnvSwell, 0, 9000, kSoundWorld},
    {"runner's groan", kSndGroanRunner, 0.90, 150, 130, 0.80, kEnvSwell, 0, 9000, kSoundWorld},
    {"exploder's groan", kSndGroanExploder, 0.90, 120, 105, 0.80, kEnvSwell, 0, 9000, kSoundWorld},
    {"healer's groan", kSndGroanHealer, 0.90, 185, 165, 0.80, kEnvSwell, 0, 9000, kSoundWorld},
    {"boss's groan", kSndGroanBoss, 1.30, 55, 45, 0.80, kEnvSwell, 0, 14000, kSoundWorld},
    {"heal", kSndHeal, 0.45, 660, 990, 0.90, kEnvSwell, 0, 8000, kSoundWorld},
    {"fuse", kSndFuse, 0.60, 2000, 2000, 0.15, kEnvFade, 0, 6000, kSoundWorld},
    {"pickup", kSndPickup, 0.15, 880, 1320, 0.95, kEnvFade, 0, 9000, kSoundUi},
    {"purchase", kSndPurchase, 0.30, 660, 1320, 0.95, kEnvDecay, 6, 10000, kSoundUi},
    {"wave start", kSndWaveStart, 0.80, 220, 330, 0.85, kEnvSwell, 0, 12000, kSoundUi},
    {"wave break", kSndWaveBreak, 0.80, 523, 523, 0.90, kEnvDecay, 5, 10000, kSoundUi},
    {"boss arrives", kSndBossArrives, 1.50, 70, 40, 0.60, kEnvSwell, 0, 20000, kSoundUi},
};

double caseEnv(const FightSoundCase& c, double t) {
    if (c.envelope == kEnvDecay) return decayEnv(c.decay, t);
    if (c.envelope == kEnvSwell) return swellEnv(t);
    return fadeEnv(t);
}

// Least-squares amplitude of env(t) * sin(phase) in s, the phase sweeping
// linearly from startHz to endHz times `scale` over the sound.
double sweepAmplitude(const Samples& s, const FightSoundCase& c, double scale) {
    double num = 0, den = 0, phase = 0;
    for (size_t i = 0; i < s.size(); i++) {
        double t = (double)i / (double)s.size();
        phase += scale * (c.startHz + (c.endHz - c.startHz) * t) / kRate;
        double w = caseEnv(c, t) * std::sin(kTurn * phase);
        num += w * s[i];
        den += w * w;
    }
    return num / den;
}

TEST(FightSounds, EachHasItsLengthEnvelopePitchAndCategory) {
    ASSERT_EQ(sizeof kFightSounds / sizeof kFightSounds[0], (size_t)kFightSoundCount) << "every sound has a row";
    for (const FightSoundCase& c : kFightSounds) {
        SCOPED_TRACE(c.name);
        Samples s = synthesise(fightSoundShape(c.sound));
        EXPECT_NEAR((double)s.size(), c.seconds * kRate, 1);
        EXPECT_EQ(fightSoundShape(c.sound).category, c.category);
        for (size_t i = 0; i < s.size(); i++) {
            double limit = c.amplitude * caseEnv(c, (double)i / (double)s.size()) + 1;
            ASSERT_LE(std::abs((int)s[i]), limit) << "sample " << i;
        }
        // Loud somewhere: a third of its amplitude at least.
        EXPECT_GT(maxAbs(s, 0, s.size()), c.amplitude / 3);
        double want = c.amplitude * c.toneShare;
        const double slack = 0.2;
        EXPECT_NEAR(sweepAmplitude(s, c, 1), want, slack * want) << "at its pitch";
        EXPECT_LT(std::fabs(sweepAmplitude(s, c, 2)), slack * want) << "an octave higher";
        EXPECT_LT(std::fabs(sweepAmplitude(s, c, 0.5)), slack * want) << "an octave lower";
    }
}

TEST(FightSounds, BuildFillsEveryOneAndDrawsNothingFromTheSharedGenerator) {
    srand(42);
    Samples step = _genStep(), jump = _genJump(), land = _genLand();
    int next = rand();
    srand(42);
    sndBuild();
    EXPECT_EQ(rand(), next) << "the fight's sounds draw no rand()";
    EXPECT_EQ(_sndStep, step);
    for (int k = 0; k < kFightSoundCount; k++) EXPECT_EQ(_sndFight[k], synthesise(fightSoundShape(k))) << k;
}

// The strongest frequency of s among 20..2500 Hz, by the magnitude of its
// Fourier sum: noise spreads over all of them, a tone stands out at one.
double dominantHz(const Samples& s) {
    const double lowest = 20, highest = 2500, stepHz = 2;
    double best = 0, bestPower = -1;
    for (double hz = lowest; hz <= highest; hz += stepHz) {
        double re = 0, im = 0;
        for (size_t i = 0; i < s.size(); i++) {
            double a = kTurn * hz * (double)i / kRate;
            re += s[i] * std::cos(a);
            im += s[i] * std::sin(a);
        }
        double power = re * re + im * im;
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

// Sounds a player must tell apart, by the pitch each is heard at: a third
// apart at least.
TEST(FightSounds, SoundsThatMustDifferAreApartInPitch) {
    srand(42);
    sndBuild();
    struct Pair {
        const char* what;
        const Samples* a;
        const Samples* b;
    } pairs[] = {
        {"pistol and AK-47", &_sndFight[kSndPistol], &_sndFight[kSndAK]},
        {"pistol and step", &_sndFight[kSndPistol], &_sndStep},
        {"AK-47 and step", &_sndFight[kSndAK], &_sndStep},
        {"heal and fuse", &_sndFight[kSndHeal], &_sndFight[kSndFuse]},
        {"wave start and break", &_sndFight[kSndWaveStart], &_sndFight[kSndWaveBreak]},
    };
    const double apart = 1.25;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        double ha = dominantHz(*p.a), hb = dominantHz(*p.b);
        EXPECT_GT(std::max(ha, hb) / std::min(ha, hb), apart) << ha << " Hz and " << hb << " Hz";
    }
}

// One voice for each kind of zombie, each at its own pitch, the boss's the
// deepest.
TEST(FightSounds, EachKindGroansInItsOwnVoiceAndTheBossDeepest) {
    srand(42);
    sndBuild();
    const int voices[] = {kSndGroanNormal, kSndGroanRunner, kSndGroanExploder, kSndGroanHealer};
    double boss = dominantHz(_sndFight[kSndGroanBoss]);
    std::vector<double> heard;
    for (int v : voices) {
        double hz = dominantHz(_sndFight[v]);
        EXPECT_GT(hz, boss) << "voice " << v;
        heard.push_back(hz);
    }
    heard.push_back(boss);
    const double apart = 1.1;
    for (size_t i = 0; i < heard.size(); i++)
        for (size_t j = i + 1; j < heard.size(); j++)
            EXPECT_GT(std::max(heard[i], heard[j]) / std::min(heard[i], heard[j]), apart) << i << " and " << j;
}

TEST(FightSounds, TheBlastCarriesFurtherThanAnyOther) {
    float blast = fightSoundShape(kSndBlast).reach;
    for (int k = 0; k < kFightSoundCount; k++) {
        if (k == kSndBlast) continue;
        EXPECT_GT(blast, fightSoundShape(k).reach) << k;
    }
    // Heard where a shot no longer is.
    Listener at = {0, 0, 0, 0};
    float far = fightSoundShape(kSndPistol).reach * 1.5f;
    StereoGain shot = placeSound(at, 0, 0, -far, fightSoundShape(kSndPistol).reach);
    StereoGain boom = placeSound(at, 0, 0, -far, blast);
    EXPECT_EQ(shot.left + shot.right, 0.0f);
    EXPECT_GT(boom.left + boom.right, 0.0f);
}

// ------------------------------------------------------- where it sounds

double energy(const Samples& s) {
    double e = 0;
    for (int16_t v : s) e += (double)v * v;
    return e;
}

// The whole of a sound mixed from one place, both ears.
Samples mixAll(SoundSystem& s, size_t length) {
    Samples all;
    for (size_t done = 0; done < length + kSndBufferFrames; done += kSndBufferFrames) {
        Samples out = mixOnce(s, kSndBufferFrames);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

Samples heardFrom(const Samples& sound, const Listener& at, float x, float z, float reach) {
    SoundSystem s;
    s.play(sound, kSoundEffects, placeSound(at, x, 0, z, reach));
    return mixAll(s, sound.size());
}

TEST(Placing, ABlastToOneSideIsLouderInThatEar) {
    Samples blast = synthesise(fightSoundShape(kSndBlast));
    float reach = fightSoundShape(kSndBlast).reach;
    const float aside = 12;
    const double louder = 2;
    struct Case {
        const char* what;
        Listener at;
        float x, z;
        int loudEar;
    } cases[] = {
        {"to the left, facing -z", {0, 0, 0, 0}, -aside, 0, kLeft},
        {"to the right, facing -z", {0, 0, 0, 0}, aside, 0, kRight},
        // Turned to face +x, -z is on the left.
        {"ahead of -z, facing +x", {0, 0, 0, 90}, 0, -aside, kLeft},
        {"behind and to the left, facing -z", {0, 0, 0, 0}, -aside, aside, kLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Samples out = heardFrom(blast, c.at, c.x, c.z, reach);
        double loud = energy(ear(out, c.loudEar)), quiet = energy(ear(out, 1 - c.loudEar));
        EXPECT_GT(loud, louder * quiet);
    }
}

TEST(Placing, BehindAndFarIsQuieterThanInFrontAndNear) {
    Samples groan = synthesise(fightSoundShape(kSndGroanNormal));
    float reach = fightSoundShape(kSndGroanNormal).reach;
    Listener at = {0, 0, 0, 0};
    const float nearDist = 3, farDist = 15;
    double front = energy(heardFrom(groan, at, 0, -nearDist, reach));
    double behind = energy(heardFrom(groan, at, 0, farDist, reach));
    double frontFar = energy(heardFrom(groan, at, 0, -farDist, reach));
    double behindNear = energy(heardFrom(groan, at, 0, nearDist, reach));
    EXPECT_GT(front, 0);
    EXPECT_LT(behind, front);
    EXPECT_LT(frontFar, front) << "distance alone";
    EXPECT_LT(behindNear, front) << "direction alone";
    EXPECT_EQ(energy(heardFrom(groan, at, 0, reach + 1, reach)), 0) << "out of reach";
}

// Many loud voices at once: the sum would pass full scale many times over;
// the limiter keeps every sample under it, and the mix is still loud.
TEST(Limiter, AllVoicesLoudAtOnceNeverClip) {
    Samples fullSquare;
    const int halfPeriod = 20;
    for (int i = 0; i < kSndRate / 4; i++) fullSquare.push_back((i / halfPeriod) % 2 ? 32767 : -32768);
    struct Case {
        const char* what;
        Samples sound;
    } cases[] = {
        {"blasts", synthesise(fightSoundShape(kSndBlast))},
        {"pistol shots", synthesise(fightSoundShape(kSndPistol))},
        {"full-scale squares", fullSquare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundSystem s;
        for (int v = 0; v < kSndVoices; v++) s.play(c.sound);
        for (const SoundSystem::Channel& ch : s.channels) ASSERT_TRUE(ch.active);
        Samples out = mixAll(s, c.sound.size());
        int loudest = maxAbs(out, 0, out.size());
        EXPECT_LE(loudest, kCeiling);
        EXPECT_LT(loudest, 32767) << "never at full scale";
        EXPECT_GT(loudest, kCeiling * 9 / 10) << "still loud";
    }
}

// Each category under the master: a voice's loudness is the product.
TEST(Mixer, CategoriesTurnTheirOwnSoundsDownUnderTheMaster) {
    const int16_t level = 10000;
    const float master = 0.5f, world = 0.25f;
    struct Case {
        int category;
        int expected;
    } cases[] = {
        {kSoundEffects, (int)(level * master)},
        {kSoundWorld, (int)(level * master * world)},
        {kSoundUi, (int)(level * master)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        SoundSystem s;
        s.setGain(master);
        s.setCategoryGain(kSoundWorld, world);
        s.play(Samples{level}, c.category, kCentred);
        Samples out = mixOnce(s, 1);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], c.expected);
    }
}

TEST(Mixer, AnUnknownCategoryIsRefusedOnTheConsole) {
    SoundSystem s;
    testing::internal::CaptureStderr();
    s.play(Samples{1}, kSoundCategoryCount, kCentred);
    s.setCategoryGain(-1, 0.5f);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.channels[0].active);
    EXPECT_EQ(err.rfind("[SND] ", 0), 0u) << err;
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
    ASSERT_EQ(raw.size() % (kSndBufferFrames * kSndOutChannels * 2), 0u);
    Samples frames(raw.size() / 2);
    memcpy(frames.data(), raw.data(), raw.size());
    Samples heard = ear(frames, kLeft);
    EXPECT_EQ(ear(frames, kRight), heard) << "a centred effect";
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
