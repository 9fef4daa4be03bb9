#include "ui/ui.h"

#include "store/settings.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "imgui.h"
#include "backends/imgui_impl_opengl2.h"
#include "backends/imgui_impl_sdl.h"
#include "platform/files.h"
#include "platform/fonts.h"
#include "ui/frame_input.h"
#include "ui/layout.h"

ImFont* gFontBody = nullptr;
ImFont* gFontTitle = nullptr;
float gUiScale = kMinUiScale;
int sw = kWindowWidthDefault, sh = kWindowHeightDefault;

// This library version asserts on a font file it cannot open, so a file is
// only handed over once it is known to be readable.
static ImFont* addFontIfReadable(ImFontAtlas* atlas, const char* path, float px, const ImFontConfig& cfg,
                                 const ImWchar* ranges) {
    FILE* f = openFile(path, "rb");
    if (!f) return nullptr;
    fclose(f);
    return atlas->AddFontFromFileTTF(path, px, &cfg, ranges);
}

// The fonts' pixel sizes at UI scale 1.
static const float kBodyPx = 17.0f, kTitlePx = 26.0f;

// The two fonts and their fall-backs, added to atlas, rasterised at scale.
static void loadFontsInto(ImFontAtlas* atlas, const char* bodyPath, const char* titlePath, ImFont*& body,
                          ImFont*& title, float scale = 1.0f) {
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    // Latin, Cyrillic and its extensions, plus the dashes and quotes the
    // labels use ("Волна 3 — пауза"), which would otherwise show as "?".
    static const ImWchar ranges[] = {
        0x0020, 0x00FF, 0x0400, 0x052F, 0x2010, 0x205E, 0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0,
    };
    body = addFontIfReadable(atlas, bodyPath, kBodyPx * scale, cfg, ranges);
    title = addFontIfReadable(atlas, titlePath, kTitlePx * scale, cfg, ranges);
    if (!body) {
        // The built-in face is a bitmap of one size: it can only be stretched.
        body = atlas->AddFontDefault();
        body->Scale = scale;
    }
    if (!title) title = body;
}

void imguiLoadFonts(const char* bodyPath, const char* titlePath) {
    ImGuiIO& io = ImGui::GetIO();
    loadFontsInto(io.Fonts, bodyPath, titlePath, gFontBody, gFontTitle);
    // The first font added is the default one; with the body file missing
    // that would be the bold title face, so name the body font outright.
    io.FontDefault = gFontBody;
}

namespace {

// The atlas imguiPrepareFonts builds on a thread of its own. Rasterising
// some 500 glyphs of each face needs no window and no GL, so it overlaps
// the window and context creation instead of adding to start-up.
struct PreparedFonts {
    ImFontAtlas* atlas = nullptr;
    ImFont* body = nullptr;
    ImFont* title = nullptr;
    std::thread worker;
    ~PreparedFonts() {
        // Leaving main early (no window) must not end on a joinable thread.
        if (worker.joinable()) worker.join();
        if (atlas) IM_DELETE(atlas);
    }
};
PreparedFonts prepared;

}  // namespace

void imguiPrepareFonts() {
    if (prepared.atlas) return;
    prepared.atlas = IM_NEW(ImFontAtlas)();
    prepared.worker = std::thread([] {
        loadFontsInto(prepared.atlas, platformFontBody(), platformFontTitle(), prepared.body, prepared.title);
        prepared.atlas->Build();
    });
}

void imguiApplyTheme() {
    ImGui::StyleColorsDark();
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowRounding = 6;
    s.ChildRounding = 4;
    s.FrameRounding = 4;
    s.ItemSpacing = ImVec2(8, 6);
    s.WindowPadding = ImVec2(14, 12);
    ImVec4* c = s.Colors;
    c[ImGuiCol_WindowBg] = ImVec4(0.07f, 0.08f, 0.13f, 0.97f);
    c[ImGuiCol_ChildBg] = ImVec4(0.09f, 0.10f, 0.16f, 1.0f);
    c[ImGuiCol_FrameBg] = ImVec4(0.12f, 0.13f, 0.20f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.16f, 0.18f, 0.28f, 1.0f);
    c[ImGuiCol_Button] = ImVec4(0.10f, 0.32f, 0.72f, 1.0f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.16f, 0.44f, 0.90f, 1.0f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.08f, 0.24f, 0.55f, 1.0f);
    c[ImGuiCol_Separator] = ImVec4(0.20f, 0.28f, 0.50f, 1.0f);
    c[ImGuiCol_TitleBg] = ImVec4(0.07f, 0.08f, 0.13f, 1.0f);
    c[ImGuiCol_TitleBgActive] = ImVec4(0.10f, 0.14f, 0.24f, 1.0f);
}

// The scale asked for, applied when the next UI frame begins: fonts cannot
// be rebuilt while a frame uses them.
static float askedScale = kMinUiScale;
// The scale the fonts were last rasterised at.
static float fontScale = kMinUiScale;

void imguiSetScale(float scale) { askedScale = std::fmin(std::fmax(scale, kMinUiScale), kMaxUiScale); }

// Text drawn at its own size rather than stretched: the fonts are
// rasterised again at the new scale and the backend's texture remade.
static void applyAskedScale() {
    if (askedScale == gUiScale && askedScale == fontScale) return;
    gUiScale = askedScale;
    imguiApplyTheme();
    ImGui::GetStyle().ScaleAllSizes(gUiScale);
    if (fontScale != gUiScale) {
        ImGuiIO& io = ImGui::GetIO();
        io.Fonts->Clear();
        loadFontsInto(io.Fonts, platformFontBody(), platformFontTitle(), gFontBody, gFontTitle, gUiScale);
        io.FontDefault = gFontBody;
        io.Fonts->Build();
        ImGui_ImplOpenGL2_DestroyFontsTexture();
        ImGui_ImplOpenGL2_CreateFontsTexture();
        fontScale = gUiScale;
    }
}

bool imguiInit(SDL_Window* window, void* glContext) {
    IMGUI_CHECKVERSION();
    if (prepared.worker.joinable()) {
        // The same fonts, the same atlas, built while the window was made.
        prepared.worker.join();
        ImGui::CreateContext(prepared.atlas);
        gFontBody = prepared.body;
        gFontTitle = prepared.title;
        ImGui::GetIO().FontDefault = gFontBody;
    } else {
        ImGui::CreateContext();
        imguiLoadFonts(platformFontBody(), platformFontTitle());
    }
    ImGui::GetIO().IniFilename = nullptr;
    imguiApplyTheme();
    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    return ImGui_ImplOpenGL2_Init();
}

void imguiShutdown() {
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    gFontBody = gFontTitle = nullptr;
    gUiScale = askedScale = fontScale = kMinUiScale;
    // A context made on the prepared atlas does not own it.
    if (prepared.atlas) {
        IM_DELETE(prepared.atlas);
        prepared.atlas = nullptr;
    }
}

static FrameInput frameInput = {};

void imguiPumpEvents() {
    SDL_PumpEvents();
    frameInputBegin(frameInput);
}

bool imguiTakeEvent(SDL_Event& e) {
    if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) return false;
    if (!frameInputTakes(frameInput, e)) return false;
    return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

// The backend has read the mouse and the modifiers as they are at the end
// of the queue; while events wait, the UI sees them as the events taken so
// far left them instead.
static void applyFrameInput() {
    if (!frameInputTrickling(frameInput)) return;
    ImGuiIO& io = ImGui::GetIO();
    if (frameInput.mouseKnown && !SDL_GetRelativeMouseMode()) {
        io.MousePos = ImVec2((float)frameInput.x, (float)frameInput.y);
        for (int i = 0; i < 3; i++) io.MouseDown[i] = frameInput.pressed[i] || frameInput.down[i];
    }
    if (frameInput.modsKnown) {
        io.KeyShift = (frameInput.mods & KMOD_SHIFT) != 0;
        io.KeyCtrl = (frameInput.mods & KMOD_CTRL) != 0;
        io.KeyAlt = (frameInput.mods & KMOD_ALT) != 0;
        io.KeySuper = (frameInput.mods & KMOD_GUI) != 0;
    }
}

void imguiBeginFrame() {
    applyAskedScale();
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    applyFrameInput();
    ImGui::NewFrame();
}

void imguiEndFrame() {
    ImGui::Render();
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
}
