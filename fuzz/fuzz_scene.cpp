// The scene loader on arbitrary file contents, read from memory so that
// no run waits on the disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "game/world.h"
#include "render/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A copy of exactly the input, so a read past its end is caught.
    char* copy = static_cast<char*>(malloc(size));
    if (!copy) return 0;
    for (size_t i = 0; i < size; i++) copy[i] = static_cast<char>(data[i]);
    FILE* f = fmemopen(copy, size, "r");
    if (!f) abort();
    int n = loadSceneFromFile(f);
    fclose(f);
    free(copy);
    if (n != boxCount || boxCount < 0 || boxCount > kMaxSceneBoxes) abort();
    return 0;
}
