/*
 * Tests for loading the seventeen OpenGL entry points and for the shader module that builds the
 * shipped program and drives it through a frame. `glextLoad` and `glextLoadFrom` fill global
 * function pointers and a ready flag. The `shader*` calls act only when the loader is ready and
 * `shaderPhong` names a program. Tests check console output captured from both streams, uniform
 * values read back from the program, and pixels of quads drawn through it. The test that breaks
 * the pointers restores them with `loadEntryPoints` before it ends. The fixture saves and restores
 * `shaderPhong` and deletes every program it builds.
 */
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/world.h"
#include "platform/glproc.h"
#include "render/shader.h"
#include "unit/gl_context.h"
#include "unit/store_scratch.h"

namespace {

// `ASSETS_DIR` is pasted as a string literal, so these paths are fixed at compile time.
const std::string kVert = ASSETS_DIR "/shaders/phong.vert";
const std::string kFrag = ASSETS_DIR "/shaders/phong.frag";

// Kept in the same order as `entryPoints()`, so index i pairs a name with its pointer; missing
// names are expected on stderr in this order.
const char* const kEntryPoints[17] = {
    "glCreateShader", "glShaderSource",      "glCompileShader",  "glGetShaderiv",   "glGetShaderInfoLog",
    "glCreateProgram", "glAttachShader",     "glLinkProgram",    "glGetProgramiv",  "glGetProgramInfoLog",
    "glUseProgram",   "glGetUniformLocation", "glUniform1f",     "glUniform1i",     "glUniform3f",
    "glDeleteShader", "glDeleteProgram",
};

// The seventeen pointers as they stand, in lookup order.
std::vector<void*> entryPoints() {
    // Reads the current values of the global pointers, which every load overwrites: null where the
    // lookup gave nothing.
    return {(void*)glCreateShader,   (void*)glShaderSource,      (void*)glCompileShader, (void*)glGetShaderiv,
            (void*)glGetShaderInfoLog, (void*)glCreateProgram,   (void*)glAttachShader,  (void*)glLinkProgram,
            (void*)glGetProgramiv,   (void*)glGetProgramInfoLog, (void*)glUseProgram,    (void*)glGetUniformLocation,
            (void*)glUniform1f,      (void*)glUniform1i,         (void*)glUniform3f,     (void*)glDeleteShader,
            (void*)glDeleteProgram};
}

// Text captured from stdout and stderr while one call ran.
struct Output {
    std::string out, err;
};

template <class F>
Output captured(F f) {
    // Both streams are captured so a test can tell which one each message went to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    // Flushes stdout so text still in its buffer reaches the capture before it is read.
    fflush(stdout);
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// The exact stdout line of a load; the missing-entry-point test expects it even when the load
// fails.
const char kLoadedLine[] = "[GL] OpenGL 2.0 функции загружены\n";

// Loads the real entry points, quietly; the tests that break them restore
// them this way.
void loadEntryPoints() {
    // Starts false so the assertion proves `glextLoad` reported success rather than leaving the
    // value alone.
    bool all = false;
    captured([&] { all = glextLoad(); });
    ASSERT_TRUE(all);
}

TEST(GlProcTest, FindsAllSeventeenAndSaysSo) {
    REQUIRE_GL_CONTEXT();
    // A null name gives a null pointer instead of a lookup.
    EXPECT_EQ(glProcAddress(nullptr), nullptr);
    bool all = false;
    Output o = captured([&] { all = glextLoad(); });
    EXPECT_TRUE(all);
    EXPECT_TRUE(glextReady());
    EXPECT_EQ(o.out, kLoadedLine);
    EXPECT_EQ(o.err, "");
    std::vector<void*> got = entryPoints();
    for (int i = 0; i < 17; i++) {
        EXPECT_NE(got[i], nullptr) << kEntryPoints[i];
        // Each loaded pointer must equal a direct lookup of its name, so the loader stored what
        // `glProcAddress` returns.
        EXPECT_EQ(got[i], glProcAddress(kEntryPoints[i])) << kEntryPoints[i];
    }
}

// Lookups that lose some names on the way.
std::set<std::string> gDropped;
// A plain function pointer cannot capture, so the names to hide are held in the global `gDropped`;
// every other name goes to the real lookup.
void* lookupDropping(const char* name) { return gDropped.count(name) ? nullptr : glProcAddress(name); }
// Finds nothing, so every entry point comes back null.
void* lookupNothing(const char*) { return nullptr; }

TEST(GlProcTest, MissingEntryPointsAreNamedAndLeaveTheShaderOff) {
    REQUIRE_GL_CONTEXT();
    struct Case {
        const char* what;
        GlLookup lookup;
        std::set<std::string> dropped;
    };
    // A null lookup is expected to behave like one that finds nothing: all seventeen are named on
    // stderr and left null.
    const Case cases[] = {
        {"one missing", lookupDropping, {"glUniform3f"}},
        {"first and last missing", lookupDropping, {"glCreateShader", "glDeleteProgram"}},
        {"no lookup at all", nullptr, {kEntryPoints, kEntryPoints + 17}},
        {"nothing found", lookupNothing, {kEntryPoints, kEntryPoints + 17}},
    };
    // Saved because the case body forces `shaderPhong` to 7.
    const uint32_t savedPhong = shaderPhong;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gDropped = c.dropped;
        // Starts true so `EXPECT_FALSE` proves the load wrote false.
        bool all = true;
        Output o = captured([&] { all = glextLoadFrom(c.lookup); });
        EXPECT_FALSE(all);
        EXPECT_FALSE(glextReady());
        // Named in lookup order, then the usual closing line all the same.
        std::string want;
        // Example: for "one missing" only `glUniform3f` is named on stderr and left null, and the
        // other sixteen are loaded.
        std::vector<void*> got = entryPoints();
        for (int i = 0; i < 17; i++) {
            bool dropped = c.dropped.count(kEntryPoints[i]) > 0;
            if (dropped) want += std::string("[GL] Не найдено: ") + kEntryPoints[i] + "\n";
            EXPECT_EQ(got[i] == nullptr, dropped) << kEntryPoints[i];
        }
        EXPECT_EQ(o.err, want);
        // The loaded line appears on stdout even though the load failed.
        EXPECT_EQ(o.out, kLoadedLine);

        // No program, and nothing that would call through a null pointer:
        // were any of these to reach GL the test would crash here.
        unsigned prog = 1;
        // `prog` starts at 1, so reading 0 afterwards shows the loader returned no program.
        o = captured([&] {
            prog = shaderLoadFiles(kVert.c_str(), kFrag.c_str());
            EXPECT_EQ(shaderLoad("void main(){}", "void main(){}"), 0u);
            EXPECT_EQ(shaderCompile(GL_VERTEX_SHADER, "void main(){}"), 0u);
            // A non-zero program name must not get these calls past the not-ready check.
            shaderPhong = 7;   // even a stray program name must not be used
            shaderBegin(1.0f);
            shaderSway(1.0f);
            shaderUseTex(0.0f);
            shaderOn();
            shaderOff();
        });
        EXPECT_EQ(prog, 0u);
        // The shader calls print nothing when the loader is not ready, not even a complaint about
        // the files.
        EXPECT_EQ(o.out + o.err, "");
        shaderPhong = savedPhong;
    }
    // Clears the dropped names and reloads the real pointers so later tests see a ready loader.
    gDropped.clear();
    loadEntryPoints();
    EXPECT_TRUE(glextReady());
}

// Fixture for tests that need the real entry points. It saves `shaderPhong` and makes a scratch
// directory for source files. Every program built through `phong()` is deleted afterwards.
class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        // Reloads the pointers each time, so an earlier test that broke them does not carry over.
        loadEntryPoints();
        savedPhong = shaderPhong;
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // Unbinds only when the pointers are loaded; after a failed load they can be null.
        if (glextReady()) glUseProgram(0);
        for (unsigned p : programs) glDeleteProgram(p);
        // Tests assign `shaderPhong` directly, so it is put back here.
        shaderPhong = savedPhong;
        removeScratchDir(dir);
    }
    // Writes `text` into the scratch directory and returns the path. Reusing a name overwrites the
    // previous case's file.
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        writeBytes(path, text);
        return path;
    }
    // The shipped program, built quietly.
    unsigned phong() {
        unsigned p = 0;
        Output o = captured([&] { p = shaderLoadFiles(kVert.c_str(), kFrag.c_str()); });
        EXPECT_EQ(o.err, "");
        if (p) programs.push_back(p);
        return p;
    }
    uint32_t savedPhong = 0;
    std::string dir;
    std::vector<unsigned> programs;
};

TEST_F(ShaderTest, ShippedProgramBuildsWithEveryUniformInUse) {
    // `rfind(s, 0) == 0` is a prefix test: each file must start with the version line.
    for (const std::string& path : {kVert, kFrag})
        EXPECT_EQ(readBytes(path).rfind("#version 120\n", 0), 0u) << path << " is GLSL 1.20";
    unsigned p = 0;
    Output o = captured([&] { p = shaderLoadFiles(kVert.c_str(), kFrag.c_str()); });
    ASSERT_NE(p, 0u);
    programs.push_back(p);
    EXPECT_EQ(o.out + o.err, "");
    // Starts at `GL_FALSE`, so only a query that writes `GL_TRUE` passes.
    GLint linked = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    // All eight are read by the program (a dropped one would be located at -1
    // and its setting silently lost).
    for (const char* u : {"uLightDir", "uLightColor", "uAmbient", "uFogDist", "uTex", "uUseTex", "uTime", "uSway"})
        EXPECT_GE(glGetUniformLocation(p, u), 0) << u;
}

// Every broken build must print a link error. A compile failure comes first with its own tag, each
// message carries the driver's log on the same line, and only one line feed ends each message.
TEST_F(ShaderTest, BrokenSourcesAreReportedAndGiveNoProgram) {
    std::string vert = readBytes(kVert), frag = readBytes(kFrag);
    struct Case {
        const char* what;
        std::string vert, frag;
        bool compileError;          // "[GLSL] Ошибка: " before the link error
    };
    const Case cases[] = {
        {"vertex syntax error", "#version 120\nvoid main() { gl_Position = ; }\n", frag, true},
        {"fragment syntax error", vert, "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n", true},
        {"fragment type error", vert, "#version 120\nvoid main() { gl_FragColor = 1; }\n", true},
        {"empty vertex file", "", frag, true},
        {"links nothing it calls", vert, "#version 120\nvec4 shade();\nvoid main() { gl_FragColor = shade(); }\n",
         false},
    };
    GLint before = -1;
    // Records the bound program, so the failed builds can be shown to leave the binding alone.
    glGetIntegerv(GL_CURRENT_PROGRAM, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same two file names are rewritten for every case.
        std::string v = file("broken.vert", c.vert), f = file("broken.frag", c.frag);
        unsigned p = 99;
        Output o = captured([&] { p = shaderLoadFiles(v.c_str(), f.c_str()); });
        EXPECT_EQ(p, 0u);
        EXPECT_EQ(o.out, "");
        const std::string compile = "[GLSL] Ошибка: ", link = "[GLSL] Link error: ";
        // The link tag must be present in every case, even after a failed compile.
        size_t at = o.err.find(link);
        ASSERT_NE(at, std::string::npos) << o.err;
        if (c.compileError) {
            // The compile tag must open stderr.
            EXPECT_EQ(o.err.rfind(compile, 0), 0u) << o.err;
            EXPECT_NE(o.err[compile.size()], '\n') << "the driver's log follows the tag";
            // The compile message ends with exactly one line feed just before the link tag.
            EXPECT_EQ(o.err[at - 1], '\n');
        } else {
            // A source that compiles but cannot link gives only the link message, at the very
            // start.
            EXPECT_EQ(at, 0u) << o.err;
            EXPECT_EQ(o.err.find(compile), std::string::npos);
        }
        EXPECT_NE(o.err[at + link.size()], '\n') << "the driver's log follows the tag";
        // One line feed closes each message; the driver's own trailing one
        // would leave blank lines.
        EXPECT_EQ(o.err.back(), '\n');
        // No blank line anywhere: the driver's trailing newline must not add to the program's own.
        EXPECT_EQ(o.err.find("\n\n"), std::string::npos) << o.err;
    }
    // -2 differs from `before`'s starting -1, so a match proves the query wrote a value.
    GLint after = -2;
    glGetIntegerv(GL_CURRENT_PROGRAM, &after);
    EXPECT_EQ(after, before);
}

// Each unreadable path is named on its own line, so a missing vertex file does not stop the
// fragment file from being checked. A directory is reported the same way as a missing file.
TEST_F(ShaderTest, UnreadableFilesAreNamedEachAndGiveNoProgram) {
    const std::string none1 = dir + "/none.vert", none2 = dir + "/none.frag";
    struct Case {
        const char* what;
        std::string vert, frag;
        std::string err;
    };
    const Case cases[] = {
        {"vertex file missing", none1, kFrag, "[GLSL] Не найден: " + none1 + "\n"},
        {"fragment file missing", kVert, none2, "[GLSL] Не найден: " + none2 + "\n"},
        {"both missing, both named", none1, none2,
         "[GLSL] Не найден: " + none1 + "\n[GLSL] Не найден: " + none2 + "\n"},
        {"a directory is no file", dir, kFrag, "[GLSL] Не найден: " + dir + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned p = 99;
        Output o = captured([&] { p = shaderLoadFiles(c.vert.c_str(), c.frag.c_str()); });
        EXPECT_EQ(p, 0u);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }
}

// Reads uniform values back from a program. `glGetUniformfv` and `glGetUniformiv` are not among
// the seventeen loaded, so they are looked up here. This happens when the struct is built, after
// `SetUp` has loaded the pointers. `prog` must be set before `f` or `i` is called.
struct UniformReader {
    PFNGLGETUNIFORMFVPROC getf = (PFNGLGETUNIFORMFVPROC)glProcAddress("glGetUniformfv");
    PFNGLGETUNIFORMIVPROC geti = (PFNGLGETUNIFORMIVPROC)glProcAddress("glGetUniformiv");
    unsigned prog;
    std::vector<float> f(const char* name, int n) {
        // Pre-filled with -99, so a slot the driver did not write shows up as a mismatch. `n`
        // picks how many of the three are returned.
        float v[3] = {-99, -99, -99};
        getf(prog, glGetUniformLocation(prog, name), v);
        return std::vector<float>(v, v + n);
    }
    // Integer read, used for the sampler `uTex`.
    int i(const char* name) {
        int v = -99;
        geti(prog, glGetUniformLocation(prog, name), &v);
        return v;
    }
};

GLint currentProgram() {
    // Stays -1 if the query writes nothing.
    GLint p = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
}

// Follows the world pass. `shaderBegin` binds the program and sets all eight frame uniforms.
// `shaderOn` and `shaderOff` bind and unbind it. While it is bound, `shaderSway` and
// `shaderUseTex` set single uniforms.
TEST_F(ShaderTest, WorldPassTimelineSetsAndResetsTheFrameUniforms) {
    unsigned p = phong();
    ASSERT_NE(p, 0u);
    UniformReader u{};
    u.prog = p;
    ASSERT_TRUE(u.getf && u.geti);
    // Points the shader calls at this program.
    shaderPhong = p;

    shaderBegin(12.5f);
    EXPECT_EQ(currentProgram(), (GLint)p);
    EXPECT_EQ(u.f("uLightDir", 3), (std::vector<float>{0.6f, 1.0f, 0.4f}));
    EXPECT_EQ(u.f("uLightColor", 3), (std::vector<float>{1.0f, 0.95f, 0.85f}));
    EXPECT_EQ(u.f("uAmbient", 1)[0], 0.25f);
    EXPECT_EQ(u.f("uFogDist", 1)[0], 80.0f);
    EXPECT_EQ(u.i("uTex"), 0);
    EXPECT_EQ(u.f("uUseTex", 1)[0], 1.0f);
    EXPECT_EQ(u.f("uTime", 1)[0], 12.5f);
    EXPECT_EQ(u.f("uSway", 1)[0], 0.0f);

    shaderOff();   // the scene boxes
    EXPECT_EQ(currentProgram(), 0);
    shaderOn();    // the figures and effects
    EXPECT_EQ(currentProgram(), (GLint)p);
    shaderSway(1.0f);   // the foliage
    EXPECT_EQ(u.f("uSway", 1)[0], 1.0f);
    shaderSway(0.0f);
    shaderUseTex(0.0f);   // the mesh
    EXPECT_EQ(u.f("uUseTex", 1)[0], 0.0f);
    shaderOff();
    EXPECT_EQ(currentProgram(), 0);
    // Values stay in the program between binds...
    shaderOn();
    EXPECT_EQ(u.f("uUseTex", 1)[0], 0.0f);
    shaderSway(1.0f);
    shaderOff();
    // ...and the next frame starts from its own values again.
    shaderBegin(13.0f);
    // `shaderBegin` resets `uUseTex` to 1 and `uSway` to 0 even though the last frame left them at
    // 0 and 1.
    EXPECT_EQ(u.f("uUseTex", 1)[0], 1.0f);
    EXPECT_EQ(u.f("uSway", 1)[0], 0.0f);
    EXPECT_EQ(u.f("uTime", 1)[0], 13.0f);
    shaderOff();
    // None of the calls above may leave a GL error behind.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderTest, WithoutTheProgramTheTimelineTouchesNothing) {
    unsigned p = phong();
    ASSERT_NE(p, 0u);
    UniformReader u{};
    u.prog = p;
    ASSERT_TRUE(u.getf);
    // Someone else's program stays bound and its values untouched.
    glUseProgram(p);
    // 0.5 is neither value the shader calls write, so any write by them would show.
    glUniform1f(glGetUniformLocation(p, "uSway"), 0.5f);
    glUniform1f(glGetUniformLocation(p, "uUseTex"), 0.5f);
    // With no program named, every call below must do nothing.
    shaderPhong = 0;
    shaderBegin(3.0f);
    shaderSway(1.0f);
    shaderUseTex(0.0f);
    shaderOn();
    shaderOff();
    // The other program is still bound, so `shaderOff` did not unbind it either.
    EXPECT_EQ(currentProgram(), (GLint)p);
    EXPECT_EQ(u.f("uSway", 1)[0], 0.5f);
    EXPECT_EQ(u.f("uUseTex", 1)[0], 0.5f);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// One quad facing the camera, filling the view, d units down -Z, drawn the
// way the world pass draws: frame uniforms, then the step's own switch.
struct QuadCase {
    // Label shown in the failure trace.
    const char* what;
    // The quad's distance down -Z, which is also its half-width.
    float d;
    // Normal passed with `glNormal3f`; all zeros tests the unlit fallback.
    float normal[3];
    float colour[3];
    // Passed to `shaderUseTex`.
    float useTex;
    // Binds the green texture, otherwise texture 0.
    bool greenTexture;
    // Expected centre pixel, compared within a tolerance of 3.
    Rgb8 want;
};

// Clears, sets the test projection, binds the texture or none, runs the frame start at time 0 and
// the texture switch, and draws the quad with the fixed-function colour and normal for the shader
// to read. It unbinds before reading the centre pixel.
Rgb8 drawQuad(const QuadCase& c, unsigned tex) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glTestProjection();
    glBindTexture(GL_TEXTURE_2D, c.greenTexture ? tex : 0);
    shaderBegin(0.0f);
    shaderUseTex(c.useTex);
    glColor3f(c.colour[0], c.colour[1], c.colour[2]);
    glNormal3f(c.normal[0], c.normal[1], c.normal[2]);
    const float d = c.d;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex3f(-d, -d, -d);
    glTexCoord2f(1, 0); glVertex3f(d, -d, -d);
    glTexCoord2f(1, 1); glVertex3f(d, d, -d);
    glTexCoord2f(0, 1); glVertex3f(-d, d, -d);
    glEnd();
    shaderOff();
    return glTestPixel(kGlTestSize / 2, kGlTestSize / 2);
}

unsigned greenTexture() {
    // A 2 x 2 RGB texture, green in every texel.
    const unsigned char green[2 * 2 * 3] = {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0};
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Rows are 6 bytes, not a multiple of the default 4-byte alignment, so unpacking is set to
    // byte alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, green);
    // The default minifying filter uses mipmaps, which this texture lacks; nearest filtering makes
    // it usable as a single level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

TEST_F(ShaderTest, LightsFogsAndTexturesAsPromised) {
    shaderPhong = phong();
    ASSERT_NE(shaderPhong, 0u);
    unsigned tex = greenTexture();
    // Towards the sun: the light direction (0.6, 1, 0.4) made unit length.
    const float k = 1.0f / std::sqrt(0.36f + 1.0f + 0.16f);
    const float sun[3] = {0.6f * k, 1.0f * k, 0.4f * k}, shade[3] = {-sun[0], -sun[1], -sun[2]};
    // Lit = colour x (ambient 0.25 + diffuse x light colour (1, 0.95, 0.85)),
    // clamped; fog is the sky (0.5, 0.7, 1.0), complete at 80 units.
    const QuadCase cases[] = {
        {"near, facing the sun", 5, {sun[0], sun[1], sun[2]}, {0.8f, 0.6f, 0.4f}, 0, false, {255, 184, 112}},
        {"near, facing away: ambient only", 5, {shade[0], shade[1], shade[2]}, {0.8f, 0.6f, 0.4f}, 0, false,
         {51, 38, 26}},
        {"near, no normal: fully lit", 5, {0, 0, 0}, {0.8f, 0.6f, 0.4f}, 0, false, {255, 184, 112}},
        {"half way into the fog", 50, {shade[0], shade[1], shade[2]}, {0.8f, 0.6f, 0.4f}, 0, false, {89, 108, 140}},
        {"beyond the fog distance: sky", 150, {sun[0], sun[1], sun[2]}, {0.8f, 0.6f, 0.4f}, 0, false,
         {128, 179, 255}},
        {"beyond the fog distance, textured: sky", 150, {shade[0], shade[1], shade[2]}, {1, 1, 1}, 1, true,
         {128, 179, 255}},
        {"texture times colour", 5, {sun[0], sun[1], sun[2]}, {0.5f, 0.5f, 0.5f}, 1, true, {0, 153, 0}},
        {"texture bound but switched off", 5, {sun[0], sun[1], sun[2]}, {0.5f, 0.5f, 0.5f}, 0, true,
         {159, 153, 140}},
    };
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is drawn into a freshly cleared frame, so nothing from the previous case
        // remains.
        EXPECT_TRUE(rgbNear(drawQuad(c, tex), c.want, 3));
    }
    glDeleteTextures(1, &tex);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Mean x of the pixels a small white quad covers, drawn one unit ahead.
double quadCentreX(float sway, float time) {
    // Draws a 0.4-unit white quad at z = -1 with the given sway and time and reads back the whole
    // frame. It averages the x of every pixel whose red byte is above 128, or returns -1 if none
    // is lit.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glTestProjection();
    shaderBegin(time);
    shaderUseTex(0.0f);
    shaderSway(sway);
    glColor3f(1, 1, 1);
    glNormal3f(0, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(-0.2f, -0.2f, -1);
    glVertex3f(0.2f, -0.2f, -1);
    glVertex3f(0.2f, 0.2f, -1);
    glVertex3f(-0.2f, 0.2f, -1);
    glEnd();
    // Sway is set back to 0 before unbinding.
    shaderSway(0.0f);
    shaderOff();
    std::vector<unsigned char> px(kGlTestSize * kGlTestSize * 4);
    // Waits for drawing to finish before the read.
    glFinish();
    glReadPixels(0, 0, kGlTestSize, kGlTestSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kGlTestSize; y++)
        for (int x = 0; x < kGlTestSize; x++)
            if (px[(y * kGlTestSize + x) * 4] > 128) {
                sum += x;
                n++;
            }
    return n ? sum / n : -1;
}

TEST_F(ShaderTest, FoliageSwaysWithTimeAndNothingElseDoes) {
    shaderPhong = phong();
    ASSERT_NE(shaderPhong, 0u);
    // With no sway the quad's position is the baseline; a value above 0 shows it was drawn at all.
    const double still = quadCentreX(0, 0.9f);
    ASSERT_GT(still, 0) << "the quad is on screen";
    // Changing only the time with no sway must give exactly the same pixels.
    EXPECT_DOUBLE_EQ(quadCentreX(0, 2.75f), still) << "time alone moves nothing";
    const double a = quadCentreX(1, 0.9f), b = quadCentreX(1, 2.75f);
    // With sway on, the quad moves more than 3 pixels from rest and sits more than 6 pixels apart
    // at the two times.
    EXPECT_GT(std::fabs(a - still), 3.0) << "swaying moves the leaves";
    EXPECT_GT(std::fabs(a - b), 6.0) << "and they move with the clock";
}

}  // namespace
