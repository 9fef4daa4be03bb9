#include "render/scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>


// The quoted key with its colon: "r": cannot match inside "rx":, and
// a blank before the colon hides the key.
static void readKey(const char* line, const char* quotedKey, float& field) {
    const char* at = strstr(line, quotedKey);
    if (!at) return;
    float v;
    // "inf", "nan" and overflowing exponents are not numbers a scene can use.
    if (sscanf(at + strlen(quotedKey), "%f", &v) == 1 && std::isfinite(v)) field = v;
}

// The object's "name" value, cut to fit; left empty when it is not a
// quoted text.
static void readName(const char* line, char* out, int cap) {
    out[0] = 0;
    const char* at = strstr(line, "\"name\":");
    if (!at) return;
    at += strlen("\"name\":");
    while (*at == ' ' || *at == '\t') at++;
    if (*at != '"') return;
    at++;
    const char* end = strchr(at, '"');
    if (!end) return;
    int n = (int)(end - at) < cap - 1 ? (int)(end - at) : cap - 1;
    memcpy(out, at, (size_t)n);
    out[n] = 0;
}

int loadSceneFromFile(FILE* f, Box* table, int& count) {
    count = 0;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (!strstr(line, "\"name\"")) continue;
        Box b = {};
        b.w = b.h = b.d = 1;
        b.r = b.g = b.b = 1;
        readKey(line, "\"x\":", b.x);
        readKey(line, "\"y\":", b.y);
        readKey(line, "\"z\":", b.z);
        readKey(line, "\"w\":", b.w);
        readKey(line, "\"h\":", b.h);
        readKey(line, "\"d\":", b.d);
        readKey(line, "\"r\":", b.r);
        readKey(line, "\"g\":", b.g);
        readKey(line, "\"b\":", b.b);
        readKey(line, "\"rx\":", b.rx);
        readKey(line, "\"ry\":", b.ry);
        readKey(line, "\"rz\":", b.rz);
        readName(line, b.name, sizeof b.name);
        table[count++] = b;
        if (count >= kMaxSceneBoxes) break;
    }
    return count;
}

void loadScene(const char* path, Box* table, int& count) {
    FILE* f = fopen(path, "r");
    if (!f) return;
    loadSceneFromFile(f, table, count);
    fclose(f);
    printf("[Scene] Загружено %d объектов из %s\n", count, path);
}
