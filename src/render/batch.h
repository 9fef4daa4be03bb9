// Boxes gathered on the CPU and drawn in one go: each box's corners are
// moved into place here, by a transform built step by step as the
// glTranslatef / glRotatef / glScalef calls of immediate mode would build
// the modelview, and a whole list of boxes goes to GL with a single
// glDrawArrays through the GL 1.1 client arrays.
//
// What the lit shader sees stays as it was: the position (now already in
// the world, under the camera's modelview), each face's own unrotated
// normal (phong.frag lights in object space, so a figure's faces were lit
// by their own axes, not the world's), the colour and drawFace's texture
// corners. Only the rounding of the position changes.
#pragma once

#include <vector>

// One corner of one face.
struct BatchVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
    float r, g, b;
};

// A GL-style affine transform, column-major as glGetFloatv returns it; each
// step multiplies on the right, as the immediate-mode call does.
struct Xform {
    float m[16];
};

Xform xformIdentity();
void xformTranslate(Xform& t, float x, float y, float z);
// Degrees about an axis; the axes X, Y and Z exactly as GL builds them.
void xformRotate(Xform& t, float deg, float x, float y, float z);
void xformScale(Xform& t, float x, float y, float z);
// t's image of the point (x, y, z).
void xformPoint(const Xform& t, float x, float y, float z, float out[3]);

// The box solidBox / drawBoxTex would draw at (x, y, z) (bottom centre), w x
// h x d, under t: 4 vertices a face, the faces and corners in their order,
// each face with its own unit normal and the texture corners (0,0) (1,0)
// (1,1) (0,1), all in the colour rgb. With an eye (a point in the frame the
// vertices are given in), the faces turned away from it are left out:
// those GL's back-face culling would drop, and only those. Give the eye
// only for a box GL draws with culling on; 24 vertices without one.
void batchBox(std::vector<BatchVertex>& out, const Xform& t, float x, float y, float z, float w, float h, float d,
              const float rgb[3], const float* eye = nullptr);

// The same in two steps: the box's eight corners under t, numbered
// x + 2 y + 4 z (0 = low side, 1 = high side), then their faces.
void boxCornersUnder(const Xform& t, float x, float y, float z, float w, float h, float d, float corner[8][3]);
void batchBoxCorners(std::vector<BatchVertex>& out, const float corner[8][3], const float rgb[3],
                     const float* eye = nullptr);

// Where the projection and modelview (column-major) put the centre of
// projection, in the modelview's input frame: false for a parallel
// projection, which has none.
bool eyeFromMatrices(const float projection[16], const float modelview[16], float eye[3]);
// The same from GL's current matrices.
bool eyeFromGL(float eye[3]);

// The vertices as GL_QUADS in one glDrawArrays, under the current
// modelview, texture and texturing state; texture corners are sent only
// when withTexCoords. Leaves every client array disabled, and the current
// colour white and the current normal (0, -1, 0) (a box's last face's),
// even for an empty list, which draws nothing.
void drawBatch(const std::vector<BatchVertex>& v, bool withTexCoords);
