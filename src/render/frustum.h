// The view volume, for skipping figures that cannot leave a single pixel on
// screen: a sphere wholly outside one clip plane is clipped away entirely by
// GL, so not sending it changes nothing that is drawn.
#pragma once

struct Frustum {
    float plane[6][4];   // a x + b y + c z + d >= 0 inside; (a, b, c) unit length
};

// Planes of clip = projection x modelview (both column-major, as GL keeps them).
Frustum frustumFromMatrices(const float projection[16], const float modelview[16]);
// The same from the current GL projection and modelview matrices.
Frustum frustumFromGL();

// True only when the sphere lies wholly outside one of the planes, with a
// margin: anything that might touch the view volume counts as inside.
bool sphereOutside(const Frustum& f, float x, float y, float z, float radius);

// True only when the sphere lies wholly between the near and the far plane,
// with the same margin: GL then clips nothing of it in depth, so a closed
// box in it is seen from outside and its back faces are hidden.
bool sphereWithinDepth(const Frustum& f, float x, float y, float z, float radius);
