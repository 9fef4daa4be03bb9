// The receive loop's line cutting fed arbitrary chunks: the first bytes
// pick the chunk sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t nSizes = data[0] % 8 + 1;
    if (size < 1 + nSizes) return 0;
    const uint8_t* sizes = data + 1;
    const char* stream = reinterpret_cast<const char*>(data + 1 + nSizes);
    size_t left = size - 1 - nSizes;
    Network n;
    size_t i = 0;
    while (left > 0) {
        // Chunk sizes up to 4095 like one receive; a zero size means
        // "the rest at once", which also pushes lines past kNetMaxLine.
        size_t want = sizes[i % nSizes] * 17u % 4096u;
        if (want == 0 || want > left) want = left;
        // A copy of exactly the chunk, so reading past it is caught.
        std::vector<char> chunk(stream, stream + want);
        n.takeBytes(chunk.data(), chunk.size());
        stream += want;
        left -= want;
        i++;
    }
    return 0;
}
