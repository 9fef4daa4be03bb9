/*
 * Draws the settings screen as one fixed window centred in the w x h window. It edits the given
 * Settings in place through sliders, checkboxes and a language combo, and returns a SettingsCode
 * for the buttons. The layout constants are multiplied by k, ImGui's global font scale, so the
 * window grows with its text. Numeric values are clamped after the widgets run. The keys list is a
 * scrolling child with one row per action, and clicking a row reports kSettingsBindFirst plus that
 * action so the caller can capture the next key.
 */
#include "ui/settings_screen.h"

#include <string>

#include "imgui.h"
#include "lang/lang.h"
#include "ui/ui.h"

static const ImVec4 kTitleBlue(0.35f, 0.72f, 1.0f, 1);
static const ImVec4 kWaitingGold(1.0f, 0.82f, 0.25f, 1);
static const ImVec4 kMsgGreen(0.45f, 0.9f, 0.45f, 1);
static const float kPad = kSettingsPad, kControlX = kSettingsControlX, kControlW = kSettingsControlW;
static const float kFirstRowY = kSettingsFirstRowY, kRowH = kSettingsRowH;
// The language row took the keys list's last line: the list scrolls.
static const float kKeysHeadingY = 344, kKeysListH = 126;
static const float kMsgY = 502, kButtonsY = kSettingsButtonsY, kButtonH = kSettingsButtonH;
static const float kResetW = kSettingsResetW, kCloseW = kSettingsCloseW;

// The label is a fixed bilingual string and is never passed through tr.
const char kSettingsLanguageLabel[] = "Язык / Language";
const char* const kSettingsLanguageNames[kLanguageChoiceCount] = {N_("System default"), "Русский", "English"};

// Clamps v into lo..hi, so within(150, 0, 100) gives 100.
template <class T>
static T within(T v, T lo, T hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// A labelled row of the settings part: the label on the left, the control
// placed by the caller on the right.
static void rowLabel(int row, const char* label, float k) {
    // The label sits 3 layout units below the row's top so its text lines up with the control's
    // frame. For row 2, the control lands at 48 + 2 x 24 = 96 units.
    ImGui::SetCursorPos(ImVec2(kPad * k, (kFirstRowY + (float)row * kRowH + 3) * k));
    ImGui::TextUnformatted(label);
    ImGui::SetCursorPos(ImVec2(kControlX * k, (kFirstRowY + (float)row * kRowH) * k));
    ImGui::SetNextItemWidth(kControlW * k);
}

const char* settingsLanguageName(int choice) {
    // An out-of-range choice shows as the system default. Only that entry goes through tr; the
    // language names stay in their own language.
    if (choice < 0 || choice >= kLanguageChoiceCount) choice = kLanguageSystem;
    return choice == kLanguageSystem ? tr(kSettingsLanguageNames[choice]) : kSettingsLanguageNames[choice];
}

int imguiSettings(Settings& s, int waitingAction, const char* msg, int w, int h) {
    int result = kSettingsNothing;
    // The screen grows with the UI scale, as its text does.
    float k = ImGui::GetIO().FontGlobalScale;
    ImVec2 size(kSettingsW * k, kSettingsH * k);
    ImGui::SetNextWindowPos(ImVec2(((float)w - size.x) / 2, ((float)h - size.y) / 2));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("##settings", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);

    ImGui::PushFont(gFontTitle);
    ImGui::SetCursorPos(ImVec2((size.x - ImGui::CalcTextSize(tr("Settings")).x) / 2, 10 * k));
    ImGui::TextColored(kTitleBlue, "%s", tr("Settings"));
    ImGui::PopFont();

    rowLabel(0, tr("Mouse sensitivity"), k);
    ImGui::SliderFloat("##sens", &s.mouseSensitivity, kSensitivityMin, kSensitivityMax, "%.2f");
    rowLabel(1, tr("Invert Y"), k);
    ImGui::Checkbox("##invert", &s.invertY);
    rowLabel(2, tr("Field of view"), k);
    ImGui::SliderInt("##fov", &s.fieldOfView, kFieldOfViewMin, kFieldOfViewMax, "%d°");
    rowLabel(3, tr("Master volume"), k);
    ImGui::SliderInt("##master", &s.masterVolume, kVolumeMin, kVolumeMax, "%d%%");
    // Effects, world and interface share a row: three narrow sliders.
    rowLabel(4, tr("Effects / world / interface"), k);
    // Two item spacings go between the three sliders. Each slider gets a third of what remains, so
    // the row fills the control column exactly.
    float third = (kControlW * k - 2 * ImGui::GetStyle().ItemSpacing.x) / 3;
    ImGui::SetNextItemWidth(third);
    ImGui::SliderInt("##effects", &s.effectsVolume, kVolumeMin, kVolumeMax, "%d%%");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(third);
    ImGui::SliderInt("##world", &s.worldVolume, kVolumeMin, kVolumeMax, "%d%%");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(third);
    ImGui::SliderInt("##ui", &s.uiVolume, kVolumeMin, kVolumeMax, "%d%%");
    rowLabel(5, tr("Fullscreen"), k);
    ImGui::Checkbox("##fullscreen", &s.fullscreen);
    rowLabel(6, tr("Vertical sync"), k);
    ImGui::Checkbox("##vsync", &s.vsync);
    rowLabel(7, tr("Interface scale"), k);
    // Only on release: a scale that changes under the dragging hand moves
    // the slider away from it.
    float scale = s.uiScale;
    ImGui::SliderFloat("##uiscale", &scale, kUiScaleMin, kUiScaleMax, "%.2f");
    // The slider edits a copy, and the value is written to s only when the drag or typing ends.
    if (ImGui::IsItemDeactivatedAfterEdit()) s.uiScale = scale;
    rowLabel(8, tr("Gamepad: look speed"), k);
    ImGui::SliderFloat("##padsens", &s.padLookSensitivity, kPadLookSensitivityMin, kPadLookSensitivityMax, "%.2f");
    rowLabel(9, tr("Gamepad: stick dead zone"), k);
    ImGui::SliderFloat("##paddead", &s.padDeadZone, kPadDeadZoneMin, kPadDeadZoneMax, "%.2f");
    rowLabel(10, tr("Reduce motion (no shaking)"), k);
    ImGui::Checkbox("##reducemotion", &s.reduceMotion);
    rowLabel(kSettingsLanguageRow, kSettingsLanguageLabel, k);
    // A stored language out of range shows as its nearest valid choice. s.language itself changes
    // only when a choice is picked.
    int language = within(s.language, (int)kLanguageSystem, (int)kLanguageChoiceCount - 1);
    if (ImGui::BeginCombo("##language", settingsLanguageName(language))) {
        for (int c = 0; c < kLanguageChoiceCount; c++)
            if (ImGui::Selectable(settingsLanguageName(c), c == language)) s.language = c;
        ImGui::EndCombo();
    }
    // Sliders typed into with Ctrl+click may go past their ends.
    s.mouseSensitivity = within(s.mouseSensitivity, kSensitivityMin, kSensitivityMax);
    s.fieldOfView = within(s.fieldOfView, kFieldOfViewMin, kFieldOfViewMax);
    s.masterVolume = within(s.masterVolume, kVolumeMin, kVolumeMax);
    s.effectsVolume = within(s.effectsVolume, kVolumeMin, kVolumeMax);
    s.worldVolume = within(s.worldVolume, kVolumeMin, kVolumeMax);
    s.uiVolume = within(s.uiVolume, kVolumeMin, kVolumeMax);
    // Clamping here also covers a scale stored out of range, not only one typed into the slider.
    s.uiScale = within(s.uiScale, kUiScaleMin, kUiScaleMax);
    s.padLookSensitivity = within(s.padLookSensitivity, kPadLookSensitivityMin, kPadLookSensitivityMax);
    s.padDeadZone = within(s.padDeadZone, kPadDeadZoneMin, kPadDeadZoneMax);

    ImGui::SetCursorPos(ImVec2(kPad * k, kKeysHeadingY * k));
    ImGui::TextColored(kTitleBlue, "%s", tr("Controls — click a key, then press the new one (Esc — cancel)"));
    ImGui::SetCursorPos(ImVec2(0, kSettingsKeysTop * k));
    // The list shows 126 units of 28-unit rows, about four and a half, and scrolls the rest.
    ImGui::BeginChild("##keys", ImVec2(size.x, kKeysListH * k), false);
    for (int a = 0; a < kActionCount; a++) {
        float y = (float)a * kSettingsKeyRowH * k;
        ImGui::SetCursorPos(ImVec2(kPad * k, y + 4 * k));
        ImGui::TextUnformatted(actionLabel(a));
        ImGui::SetCursorPos(ImVec2(kSettingsKeyButtonX * k, y));
        // The visible text changes with the binding, so "##key" plus the index gives each button a
        // fixed ID that survives the label change.
        std::string label = a == waitingAction ? tr("Press a key...") : keyName(s.keys[a]);
        label += "##key" + std::to_string(a);
        // The gold text colour is pushed and popped only on the row waiting for a key, which keeps
        // the style stack balanced.
        if (a == waitingAction) ImGui::PushStyleColor(ImGuiCol_Text, kWaitingGold);
        // For example, clicking action 3's button returns 103.
        if (ImGui::Button(label.c_str(), ImVec2(kSettingsKeyButtonW * k, (kSettingsKeyRowH - 4) * k)))
            result = kSettingsBindFirst + a;
        if (a == waitingAction) ImGui::PopStyleColor();
    }
    ImGui::EndChild();

    if (msg && msg[0]) {
        ImGui::SetCursorPos(ImVec2(kPad * k, kMsgY * k));
        ImGui::TextColored(kMsgGreen, "%s", msg);
    }
    ImGui::SetCursorPos(ImVec2(kPad * k, kButtonsY * k));
    // Reset and Close are checked after the key list, so either one replaces a key-button result
    // from the same frame.
    if (ImGui::Button(tr("Reset to defaults"), ImVec2(kResetW * k, kButtonH * k))) result = kSettingsReset;
    ImGui::SetCursorPos(ImVec2(size.x - (kPad + kCloseW) * k, kButtonsY * k));
    if (ImGui::Button(tr("Close"), ImVec2(kCloseW * k, kButtonH * k))) result = kSettingsClose;

    ImGui::End();
    return result;
}
