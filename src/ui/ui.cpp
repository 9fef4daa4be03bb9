#include "ui/ui.h"

#include <cstdio>

#include "imgui.h"
#include "backends/imgui_impl_opengl2.h"
#include "backends/imgui_impl_sdl.h"
#include "platform/fonts.h"

ImFont* gFontBody = nullptr;
ImFont* gFontTitle = nullptr;

// This library version asserts on a font file it cannot open, so a file is
// only handed over once it is known to be readable.
static ImFont* addFontIfReadable(const char* path, float px, const ImFontConfig& cfg, const ImWchar* ranges) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    fclose(f);
    return ImGui::GetIO().Fonts->AddFontFromFileTTF(path, px, &cfg, ranges);
}

void imguiLoadFonts(const char* bodyPath, const char* titlePath) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    // Latin, Cyrillic and its extensions, plus the dashes and quotes the
    // labels use ("Волна 3 — пауза"), which would otherwise show as "?".
    static const ImWchar ranges[] = {
        0x0020, 0x00FF, 0x0400, 0x052F, 0x2010, 0x205E, 0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0,
    };
    gFontBody = addFontIfReadable(bodyPath, 17.0f, cfg, ranges);
    gFontTitle = addFontIfReadable(titlePath, 26.0f, cfg, ranges);
    if (!gFontBody) gFontBody = io.Fonts->AddFontDefault();
    if (!gFontTitle) gFontTitle = gFontBody;
    // The first font added is the default one; with the body file missing
    // that would be the bold title face, so name the body font outright.
    io.FontDefault = gFontBody;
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

bool imguiInit(SDL_Window* window, void* glContext) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    imguiLoadFonts(PLATFORM_FONT_BODY, PLATFORM_FONT_TITLE);
    imguiApplyTheme();
    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    return ImGui_ImplOpenGL2_Init();
}

void imguiShutdown() {
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    gFontBody = gFontTitle = nullptr;
}

void imguiBeginFrame() {
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void imguiEndFrame() {
    ImGui::Render();
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
}
