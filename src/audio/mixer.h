// The mixer: up to kSndVoices prepared effects at once, each with its own
// left and right gain and volume category, summed on SDL's audio thread
// into one 22050 Hz stereo 16-bit output device through a limiter.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <mutex>
#include <vector>

const int kSndRate = 22050;
const int kSndOutChannels = 2;   // left, right: interleaved frames
const int kSndVoices = 64;
const int kSndBufferFrames = 512;

// The limiter never lets a mixed sample past this, so no sum clips; a
// louder moment turns the whole mix down at once, and it recovers over
// kLimiterReleaseSeconds.
const float kLimiterCeiling = 31000.0f;
const float kLimiterReleaseSeconds = 0.15f;

// Each sound's slider under the master volume.
enum SoundCategory {
    kSoundEffects = 0,   // the player's own: steps, shots, blasts
    kSoundWorld,         // what zombies do
    kSoundUi,            // pickups, purchases, waves, the boss's arrival
    kSoundCategoryCount
};

// A voice's gain in each ear, 0 (silent) to 1.
struct StereoGain {
    float left, right;
};

const StereoGain kCentred = {1.0f, 1.0f};

class SoundSystem {
public:
    struct Channel {
        std::vector<int16_t> samples;   // a private copy of the effect, mono
        int pos = 0;                    // next sample to mix
        bool active = false;
        StereoGain place = kCentred;
        int category = kSoundEffects;   // SoundCategory
    };

    SDL_AudioDeviceID dev = 0;          // 0 = no device
    Channel channels[kSndVoices];
    std::mutex mtx;                     // guards every channel, gain and the limiter
    float gain = 1.0f;                  // the master volume, 0 (silent) to 1
    float categoryGain[kSoundCategoryCount] = {1.0f, 1.0f, 1.0f};
    float limit = 1.0f;                 // the limiter's gain now, 0 to 1
    float mixLeft[kSndBufferFrames] = {}, mixRight[kSndBufferFrames] = {};   // the callback's scratch

    // Opens and starts the default output device. False without one: the
    // game then runs silent and play() still fills voices nobody mixes.
    bool init();

    // Starts the effect on the first idle voice, centred, as an effect;
    // with every voice busy the request is dropped and nothing playing is
    // disturbed.
    void play(const std::vector<int16_t>& samples);

    // The same in the given category, at the given place.
    void play(const std::vector<int16_t>& samples, int category, StereoGain place);

    // Sets the master gain (kept in [0, 1]); the next buffer mixed has it,
    // so a sound already playing changes loudness at once.
    void setGain(float g);

    // One category's gain under the master, kept in [0, 1]; an unknown
    // category is refused on the console.
    void setCategoryGain(int category, float g);

    // Closes the device if open; harmless without one or twice.
    void close();

    // SDL's audio callback; userdata is the SoundSystem.
    static void SDLCALL callback(void* userdata, Uint8* stream, int len);
};

extern SoundSystem snd;

// Where the one who hears stands and faces: yaw in degrees as the body's
// (0 looks along -z, growing towards +x).
struct Listener {
    float x, y, z;
    float yawDeg;
};

// How loud a sound at (x, y, z) is in each ear: panned by its direction
// from the listener (to the left, louder on the left; behind, a little
// duller), and fading with distance to nothing at reach.
StereoGain placeSound(const Listener& at, float x, float y, float z, float reach);
