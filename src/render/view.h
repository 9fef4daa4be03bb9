// The world's lens and the part of the window it is drawn into.
#pragma once

const float kNearPlane = 0.1f, kFarPlane = 200.0f;

// The world's projection for a w x h window at fovDegrees (vertical). A
// window with no height yet (minimised) keeps a square aspect.
void worldProjection(float fovDegrees, int w, int h, float out[16]);

// The whole window as the viewport and worldProjection as GL's projection;
// on every size or field-of-view change.
void applyWorldView(float fovDegrees, int w, int h);
