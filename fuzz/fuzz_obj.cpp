// The OBJ loading path: tinyobjloader, its warnings and the flattening.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "render/mesh.h"

namespace {

std::string scratchFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory when the system offers it: every run writes the file.
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/brakvel-fuzz-obj-XXXXXX";
    if (!mkdtemp(&dir[0])) abort();
    // mtllib lines are looked up beside the model; none exist here.
    scratchFile = std::string(dir) + "/model.obj";
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(scratchFile.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    Mesh m = loadOBJ(scratchFile.c_str());
    if (m.loaded != !m.vertices.empty()) abort();
    return 0;
}
