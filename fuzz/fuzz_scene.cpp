// The scene loader on arbitrary file contents, read from memory so that
// no run waits on the disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "render/scene.h"

static Box table[kMaxBoxes];
static int count;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A copy of exactly the input, so a read past its end is caught.
    char* copy = static_cast<char*>(malloc(size));
    if (!copy) return 0;
    for (size_t i = 0; i < size; i++) copy[i] = static_cast<char>(data[i]);
    FILE* f = fmemopen(copy, size, "r");
    if (!f) abort();
    int n = loadSceneFromFile(f, table, count);
    fclose(f);
    free(copy);
    if (n != count || count < 0 || count > kMaxSceneBoxes) abort();
    return 0;
}
