#include "audio/mixer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/math.h"

SoundSystem snd;

// A sound at the side keeps this much in the far ear: heads are not walls.
static const float kPanWidth = 0.8f;
// Straight behind, both ears get this share of what they would in front.
static const float kRearShade = 0.6f;
// Nearer than this, a sound is as loud as at the listener's feet.
static const float kNearFull = 1.5f;

static float clampUnit(float g) { return g < 0.0f ? 0.0f : g > 1.0f ? 1.0f : g; }

bool SoundSystem::init() {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = kSndRate;
    want.format = AUDIO_S16SYS;
    want.channels = kSndOutChannels;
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

void SoundSystem::play(const std::vector<int16_t>& samples) { play(samples, kSoundEffects, kCentred); }

void SoundSystem::play(const std::vector<int16_t>& samples, int category, StereoGain place) {
    if (category < 0 || category >= kSoundCategoryCount) {
        fprintf(stderr, "[SND] no sound category %d\n", category);
        return;
    }
    // Copy before taking the lock so the audio thread never waits on an
    // allocation; the voice's old copy is freed here too, after unlocking.
    std::vector<int16_t> copy(samples);
    std::lock_guard<std::mutex> lock(mtx);
    for (Channel& c : channels) {
        if (c.active) continue;
        c.samples.swap(copy);
        c.pos = 0;
        c.active = true;
        c.place = {clampUnit(place.left), clampUnit(place.right)};
        c.category = category;
        return;
    }
}

void SoundSystem::setGain(float g) {
    float kept = clampUnit(g);
    std::lock_guard<std::mutex> lock(mtx);
    gain = kept;
}

void SoundSystem::setCategoryGain(int category, float g) {
    if (category < 0 || category >= kSoundCategoryCount) {
        fprintf(stderr, "[SND] no sound category %d\n", category);
        return;
    }
    float kept = clampUnit(g);
    std::lock_guard<std::mutex> lock(mtx);
    categoryGain[category] = kept;
}

void SoundSystem::close() {
    if (dev == 0) return;
    // SDL waits for a running callback here, so mtx must not be held.
    SDL_CloseAudioDevice(dev);
    dev = 0;
}

// Mixes `frames` (at most kSndBufferFrames) into out, interleaved.
static void mixChunk(SoundSystem& s, int16_t* out, int frames) {
    float* left = s.mixLeft;
    float* right = s.mixRight;
    for (int i = 0; i < frames; i++) left[i] = right[i] = 0.0f;
    for (SoundSystem::Channel& c : s.channels) {
        if (!c.active) continue;
        float g = s.gain * s.categoryGain[c.category];
        float gl = g * c.place.left, gr = g * c.place.right;
        int count = (int)c.samples.size();
        for (int i = 0; i < frames && c.pos < count; i++) {
            float v = (float)c.samples[(size_t)c.pos++];
            left[i] += v * gl;
            right[i] += v * gr;
        }
        if (c.pos >= count) c.active = false;
    }
    // Instant attack, so no sample ever passes the ceiling; a slow release,
    // so a single blast does not pump the rest of the mix.
    const float release = 1.0f - std::exp(-1.0f / (kLimiterReleaseSeconds * (float)kSndRate));
    float limit = s.limit;
    for (int i = 0; i < frames; i++) {
        float peak = std::fmax(std::fabs(left[i]), std::fabs(right[i]));
        float room = peak > kLimiterCeiling ? kLimiterCeiling / peak : 1.0f;
        limit += (1.0f - limit) * release;
        if (limit > room) limit = room;
        out[2 * i] = (int16_t)std::lrint(left[i] * limit);
        out[2 * i + 1] = (int16_t)std::lrint(right[i] * limit);
    }
    s.limit = limit;
}

void SDLCALL SoundSystem::callback(void* userdata, Uint8* stream, int len) {
    SoundSystem* self = static_cast<SoundSystem*>(userdata);
    int frames = len / (int)(sizeof(int16_t) * kSndOutChannels);
    memset(stream, 0, (size_t)len);
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    std::lock_guard<std::mutex> lock(self->mtx);
    for (int done = 0; done < frames; done += kSndBufferFrames) {
        int chunk = frames - done < kSndBufferFrames ? frames - done : kSndBufferFrames;
        mixChunk(*self, out + (size_t)done * kSndOutChannels, chunk);
    }
}

StereoGain placeSound(const Listener& at, float x, float y, float z, float reach) {
    float dx = x - at.x, dy = y - at.y, dz = z - at.z;
    float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!std::isfinite(dist) || !(reach > 0) || dist >= reach) return {0.0f, 0.0f};
    float fade = dist <= kNearFull ? 1.0f : 1.0f - (dist - kNearFull) / (reach - kNearFull);
    fade = clampUnit(fade);
    fade *= fade;   // falls off fast near, slowly far, as ears hear it
    float flat = std::sqrt(dx * dx + dz * dz);
    if (flat <= 0.0f) return {fade, fade};
    float yaw = degToRad(at.yawDeg);
    float fwdX = std::sin(yaw), fwdZ = -std::cos(yaw);
    float rightX = std::cos(yaw), rightZ = std::sin(yaw);
    float side = (dx * rightX + dz * rightZ) / flat;    // -1 left .. 1 right
    float ahead = (dx * fwdX + dz * fwdZ) / flat;      // -1 behind .. 1 ahead
    float shade = ahead < 0 ? 1.0f + (kRearShade - 1.0f) * -ahead : 1.0f;
    float l = clampUnit(1.0f - kPanWidth * side), r = clampUnit(1.0f + kPanWidth * side);
    return {l * fade * shade, r * fade * shade};
}
