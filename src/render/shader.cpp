/*
 * Looks up the GL 2.0 shader entry points at run time and stores them in the global pointers, then
 * builds a lit program from source text or files. glextLoad or glextLoadFrom must run first: until
 * all seventeen are found, glextReady is false, every builder returns 0 and every uniform call
 * does nothing. shaderLoadFiles reads both files, and shaderLoad compiles each stage through
 * shaderCompile and links them. shaderPhong, which nothing here assigns, is the program that
 * shaderBegin and the calls after it bind and feed, and they act only while it is nonzero.
 */
#include "render/shader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/glproc.h"

PFNGLCREATESHADERPROC glCreateShader = nullptr;
PFNGLSHADERSOURCEPROC glShaderSource = nullptr;
PFNGLCOMPILESHADERPROC glCompileShader = nullptr;
PFNGLGETSHADERIVPROC glGetShaderiv = nullptr;
PFNGLGETSHADERINFOLOGPROC glGetShaderInfoLog = nullptr;
PFNGLCREATEPROGRAMPROC glCreateProgram = nullptr;
PFNGLATTACHSHADERPROC glAttachShader = nullptr;
PFNGLLINKPROGRAMPROC glLinkProgram = nullptr;
PFNGLGETPROGRAMIVPROC glGetProgramiv = nullptr;
PFNGLGETPROGRAMINFOLOGPROC glGetProgramInfoLog = nullptr;
PFNGLUSEPROGRAMPROC glUseProgram = nullptr;
PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation = nullptr;
PFNGLUNIFORM1FPROC glUniform1f = nullptr;
PFNGLUNIFORM1IPROC glUniform1i = nullptr;
PFNGLUNIFORM3FPROC glUniform3f = nullptr;
PFNGLDELETESHADERPROC glDeleteShader = nullptr;
PFNGLDELETEPROGRAMPROC glDeleteProgram = nullptr;

uint32_t shaderPhong = 0;

static bool allEntryPoints = false;

// Drivers end their logs with a line feed; the console line brings its own.
static void trimLog(char* log) {
    size_t n = strlen(log);
    while (n > 0 && (log[n - 1] == '\n' || log[n - 1] == '\r' || log[n - 1] == ' ')) log[--n] = 0;
}

template <class Fn>
static bool resolve(Fn& slot, const char* name, GlLookup lookup) {
    // A null lookup leaves every slot null, so each name is reported and the load fails.
    slot = reinterpret_cast<Fn>(lookup ? lookup(name) : nullptr);
    if (!slot) fprintf(stderr, "[GL] Не найдено: %s\n", name);
    return slot != nullptr;
}

bool glextLoadFrom(GlLookup lookup) {
    bool all = true;
    // resolve comes before && all so that one failure does not short-circuit the rest: every name
    // is still tried and each missing one is reported.
    all = resolve(glCreateShader, "glCreateShader", lookup) && all;
    all = resolve(glShaderSource, "glShaderSource", lookup) && all;
    all = resolve(glCompileShader, "glCompileShader", lookup) && all;
    all = resolve(glGetShaderiv, "glGetShaderiv", lookup) && all;
    all = resolve(glGetShaderInfoLog, "glGetShaderInfoLog", lookup) && all;
    all = resolve(glCreateProgram, "glCreateProgram", lookup) && all;
    all = resolve(glAttachShader, "glAttachShader", lookup) && all;
    all = resolve(glLinkProgram, "glLinkProgram", lookup) && all;
    all = resolve(glGetProgramiv, "glGetProgramiv", lookup) && all;
    all = resolve(glGetProgramInfoLog, "glGetProgramInfoLog", lookup) && all;
    all = resolve(glUseProgram, "glUseProgram", lookup) && all;
    all = resolve(glGetUniformLocation, "glGetUniformLocation", lookup) && all;
    all = resolve(glUniform1f, "glUniform1f", lookup) && all;
    all = resolve(glUniform1i, "glUniform1i", lookup) && all;
    all = resolve(glUniform3f, "glUniform3f", lookup) && all;
    all = resolve(glDeleteShader, "glDeleteShader", lookup) && all;
    all = resolve(glDeleteProgram, "glDeleteProgram", lookup) && all;
    printf("[GL] OpenGL 2.0 функции загружены\n");
    // Each load overwrites every slot and this flag, so a later load that misses any name turns
    // the shader path off again.
    allEntryPoints = all;
    return all;
}

bool glextLoad() { return glextLoadFrom(glProcAddress); }

bool glextReady() { return allEntryPoints; }

unsigned shaderCompile(unsigned type, const char* source) {
    if (!glextReady()) return 0;
    // A null source is sent as empty text rather than as a null pointer.
    const char* text = source ? source : "";
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        // GL writes at most sizeof log bytes, including the terminating NUL, so a longer log is
        // cut off.
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        trimLog(log);
        fprintf(stderr, "[GLSL] Ошибка: %s\n", log);
    }
    return s;
}

unsigned shaderLoad(const char* vertexSource, const char* fragmentSource) {
    if (!glextReady()) return 0;
    // Both stages are compiled even when the first fails, so both logs are printed; a stage that
    // failed to compile then makes the link fail too.
    GLuint v = shaderCompile(GL_VERTEX_SHADER, vertexSource);
    GLuint f = shaderCompile(GL_FRAGMENT_SHADER, fragmentSource);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        trimLog(log);
        fprintf(stderr, "[GLSL] Link error: %s\n", log);
    }
    // Attached shaders live on with the program; this only drops our names.
    glDeleteShader(v);
    glDeleteShader(f);
    // GL will not make an unlinked program current: handing its name out
    // would only make every frame bind it in vain. 0 = draw fixed-function.
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// The whole file as a NUL-terminated text, or null. A file that exists but
// cannot be measured or read in full counts as missing.
static char* readWholeFile(const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    char* text = nullptr;
    // A directory opens too, and then measures as LONG_MAX bytes.
    struct stat st;
    // Only a regular file goes on; if fstat itself fails, the file is closed and counts as
    // missing.
    if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        fclose(f);
        f = nullptr;
    }
    if (f && fseek(f, 0, SEEK_END) == 0) {
        long len = ftell(f);
        if (len >= 0 && fseek(f, 0, SEEK_SET) == 0) {
            // The extra byte holds the terminating NUL, so a zero-length file yields a one-byte
            // empty text.
            text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
            // Reading fewer than len bytes frees the buffer and reports the file as missing.
            if (text && fread(text, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len)) {
                text[len] = 0;
            } else {
                free(text);
                text = nullptr;
            }
        }
    }
    if (f) fclose(f);
    if (!text) fprintf(stderr, "[GLSL] Не найден: %s\n", path ? path : "");
    return text;
}

unsigned shaderLoadFiles(const char* vertexPath, const char* fragmentPath) {
    // Both are read before either is judged, so each missing file is named.
    char* vs = readWholeFile(vertexPath);
    char* fs = readWholeFile(fragmentPath);
    unsigned p = 0;
    // If either file is missing, no build is attempted; both buffers are freed either way, and
    // freeing a null pointer does nothing.
    if (vs && fs) p = shaderLoad(vs, fs);
    free(vs);
    free(fs);
    return p;
}

// Locations are looked up at every assignment: they are few and cheap, and
// a uniform the driver optimised away (-1) is then silently ignored.
static void uniform1f(const char* name, float v) {
    glUniform1f(glGetUniformLocation(shaderPhong, name), v);
}

// Both conditions must hold, because a nonzero program name with missing entry points would call
// through null pointers.
static bool shaderActive() { return shaderPhong != 0 && glextReady(); }

void shaderBegin(float worldTime) {
    if (!shaderActive()) return;
    glUseProgram(shaderPhong);
    // The light and ambient values are constants; only uTime changes from frame to frame here.
    glUniform3f(glGetUniformLocation(shaderPhong, "uLightDir"), 0.6f, 1.0f, 0.4f);
    glUniform3f(glGetUniformLocation(shaderPhong, "uLightColor"), 1.0f, 0.95f, 0.85f);
    uniform1f("uAmbient", 0.25f);
    uniform1f("uFogDist", kFogDistance);
    // The sampler reads texture unit 0.
    glUniform1i(glGetUniformLocation(shaderPhong, "uTex"), 0);
    uniform1f("uUseTex", 1.0f);
    uniform1f("uTime", worldTime);
    uniform1f("uSway", 0.0f);
}

void shaderOn() {
    if (shaderActive()) glUseProgram(shaderPhong);
}

void shaderOff() {
    if (shaderActive()) glUseProgram(0);
}

void shaderSway(float sway) {
    // glUniform sets values on the program currently in use, so shaderSway and shaderUseTex only
    // take effect between shaderBegin or shaderOn and shaderOff.
    if (shaderActive()) uniform1f("uSway", sway);
}

void shaderUseTex(float useTex) {
    if (shaderActive()) uniform1f("uUseTex", useTex);
}
