// Names over the other players' heads, in window pixels over the 3D frame.
#pragma once

#include "core/math.h"

// The name's bottom edge hangs this far above the feet: over the head, with
// a little air between.
const float kNameTagLift = 2.2f;
// Text size of a name in pixels at UI scale 1, whatever the distance.
const float kNameTagSize = 16.0f;

// Where the name of a figure with its feet at feet goes, in a w x h window
// under cam and the projection proj: the middle of the name's bottom edge.
// False when that point is behind the camera (or outside the near and far
// planes) or farther from the eye than the fog lets anything show.
bool nameTagAnchor(const Camera& cam, const float proj[16], Vec3 feet, int w, int h, float& x, float& y);

// The name as shown: control characters (C0, DEL, C1) left out, cut to fit
// cap bytes between whole UTF-8 sequences. A null name counts as empty.
void nameTagText(char* out, int cap, const char* name);

// A tag's health that draws no bar.
const float kNameTagNoHealth = -1.0f;
// The health bar under a name, in pixels at UI scale 1.
const float kNameTagBarWidth = 44.0f, kNameTagBarHeight = 4.0f, kNameTagBarGap = 2.0f;

// Draws the name centred on x with its bottom edge at y: white with a dark
// outline, readable against sky and ground alike. With a health fraction
// (0..1, clamped) a thin bar under the name shows it, and the name rises to
// keep the tag's bottom edge at y. On ImGui's background list, so every HUD
// window stays on top. Between imguiBeginFrame and imguiEndFrame; nothing
// for a name with nothing to show.
void drawNameTag(const char* name, float x, float y, float health = kNameTagNoHealth);
