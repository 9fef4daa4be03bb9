#include "audio/mixer.h"

#include <cstdio>
#include <cstring>

SoundSystem snd;

bool SoundSystem::init() {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = kSndRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kSndBufferFrames;
    want.callback = &SoundSystem::callback;
    want.userdata = this;
    // No allowed changes: SDL converts for the hardware, so the callback
    // always sees exactly this format and the effects' rate holds.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (id == 0) {
        fprintf(stderr, "[SND] %s\n", SDL_GetError());
        return false;
    }
    dev = id;
    SDL_PauseAudioDevice(dev, 0);
    printf("[SND] Аудио запущено %d Hz\n", kSndRate);
    return true;
}

void SoundSystem::play(const std::vector<int16_t>& samples) {
    // Copy before taking the lock so the audio thread never waits on an
    // allocation; the voice's old copy is freed here too, after unlocking.
    std::vector<int16_t> copy(samples);
    std::lock_guard<std::mutex> lock(mtx);
    for (Channel& c : channels) {
        if (c.active) continue;
        c.samples.swap(copy);
        c.pos = 0;
        c.active = true;
        return;
    }
}

void SoundSystem::setGain(float g) {
    float kept = g < 0.0f ? 0.0f : g > 1.0f ? 1.0f : g;
    std::lock_guard<std::mutex> lock(mtx);
    gain = kept;
}

void SoundSystem::close() {
    if (dev == 0) return;
    // SDL waits for a running callback here, so mtx must not be held.
    SDL_CloseAudioDevice(dev);
    dev = 0;
}

void SDLCALL SoundSystem::callback(void* userdata, Uint8* stream, int len) {
    SoundSystem* self = static_cast<SoundSystem*>(userdata);
    int n = len / 2;
    memset(stream, 0, (size_t)len);
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    std::lock_guard<std::mutex> lock(self->mtx);
    float gain = self->gain;
    for (Channel& c : self->channels) {
        if (!c.active) continue;
        int count = (int)c.samples.size();
        for (int i = 0; i < n && c.pos < count; i++) {
            int sum = (int)out[i] + (int)((float)c.samples[c.pos++] * gain);
            if (sum > 32767) sum = 32767;
            if (sum < -32768) sum = -32768;
            out[i] = (int16_t)sum;
        }
        if (c.pos >= count) c.active = false;
    }
}
