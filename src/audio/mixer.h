// The mixer: up to eight prepared effects at once, summed with saturation
// on SDL's audio thread into one 22050 Hz mono 16-bit output device.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <mutex>
#include <vector>

const int kSndRate = 22050;
const int kSndVoices = 8;
const int kSndBufferFrames = 512;

class SoundSystem {
public:
    struct Channel {
        std::vector<int16_t> samples;   // a private copy of the effect
        int pos = 0;                    // next sample to mix
        bool active = false;
    };

    SDL_AudioDeviceID dev = 0;          // 0 = no device
    Channel channels[kSndVoices];
    std::mutex mtx;                     // guards every channel and gain
    float gain = 1.0f;                  // every voice's loudness, 0 (silent) to 1

    // Opens and starts the default output device. False without one: the
    // game then runs silent and play() still fills voices nobody mixes.
    bool init();

    // Starts the effect on the first idle voice; with all eight busy the
    // request is dropped and nothing playing is disturbed.
    void play(const std::vector<int16_t>& samples);

    // Sets gain (kept in [0, 1]); the next buffer mixed has it, so a
    // sound already playing changes loudness at once.
    void setGain(float g);

    // Closes the device if open; harmless without one or twice.
    void close();

    // SDL's audio callback; userdata is the SoundSystem.
    static void SDLCALL callback(void* userdata, Uint8* stream, int len);
};

extern SoundSystem snd;
