#include "render/models.h"

#include <algorithm>
#include <cmath>

#include "platform/gl.h"
#include "render/batch.h"
#include "render/boxes.h"
#include "render/frustum.h"
#include "render/occlusion.h"
#include "render/shader.h"
#include "render/textures.h"

void zombieColour(const Zombie& z, float rgb[3]) {
    float r, g, b;
    if (z.boss) {
        float p = 0.7f + 0.3f * std::sin(3.0f * z.walkPhase);
        r = 1.0f; g = 0.15f * p; b = 0.0f;
    } else if (z.kind == kZombieRunner) {
        r = 1.0f; g = 0.9f; b = 0.1f;
    } else if (z.kind == kZombieExploder) {
        // The exploder's pulse follows its walk, so a standing one stops pulsing.
        float p = 0.7f + 0.3f * std::sin(4.0f * z.walkPhase);
        r = 1.0f; g = 0.4f * p; b = 0.0f;
    } else if (z.kind == kZombieHealer) {
        r = 0.6f; g = 0.1f; b = 0.9f;
    } else if (z.tier == 1) {
        r = 0.55f; g = 0.85f; b = 0.35f;
    } else if (z.tier == 2) {
        r = 0.3f; g = 0.65f; b = 0.2f;
    } else if (z.tier == 3) {
        r = 0.7f; g = 0.4f; b = 0.1f;
    } else if (z.tier == 4) {
        r = 0.75f; g = 0.1f; b = 0.1f;
    } else {
        r = 0.15f; g = 0.05f; b = 0.2f;
    }
    rgb[0] = r; rgb[1] = g; rgb[2] = b;
}

float zombieScale(const Zombie& z) {
    if (z.boss) return 3.0f;
    return 1.0f + 0.22f * (float)(z.tier - 1);
}

// Limbs hang from a pivot (hip or shoulder) and swing about +X; the box is
// drawn bottom-anchored `length` below the pivot: the figure's frame t
// moved into the limb's.
static Xform limbFrame(const Xform& t, float px, float py, float pz, float swingDeg, float length) {
    Xform l = t;
    xformTranslate(l, px, py, pz);
    xformRotate(l, swingDeg, 1, 0, 0);
    xformTranslate(l, 0, -length, 0);
    return l;
}

// The vertices of the players' figures, by what they are drawn with. These
// and the zombies' batches are kept between frames only for their memory.
static std::vector<BatchVertex> crateParts, clothParts, gunParts;

static const float kWhite[3] = {1, 1, 1};

// The gun in the right hand, in the arm's frame, whose origin is already the
// hand (the arm's lower end): only the step forward is left to make, or the
// gun would hang an arm's length below the hand. Untextured, under the lit
// shader too (which would otherwise sample the cloth): the colours alone
// make it read as metal and wood.
static void batchHeldWeapon(const Xform& arm, bool akHeld) {
    Xform t = arm;
    xformTranslate(t, 0, 0, -0.25f);
    Xform grip = t;
    if (akHeld) {
        const float body[3] = {0.18f, 0.18f, 0.20f}, stock[3] = {0.15f, 0.10f, 0.08f};
        batchBox(gunParts, t, 0, 0, 0, 0.09f, 0.07f, 0.38f, body);
        xformTranslate(grip, 0, -0.10f, 0.05f);
        batchBox(gunParts, grip, 0, 0, 0, 0.06f, 0.16f, 0.07f, stock);
    } else {
        const float body[3] = {0.22f, 0.22f, 0.25f}, handle[3] = {0.28f, 0.18f, 0.12f};
        batchBox(gunParts, t, 0, 0, 0, 0.08f, 0.06f, 0.22f, body);
        xformTranslate(grip, 0, -0.07f, 0.05f);
        batchBox(gunParts, grip, 0, 0, 0, 0.06f, 0.10f, 0.07f, handle);
    }
}

static void batchPlayerFigure(const PlayerPose& p, bool akHeld) {
    // Opposite limbs swing together: left leg with right arm.
    float legSwing = 30.0f * std::sin(p.phase);
    float armSwing = -22.0f * std::sin(p.phase);

    Xform t = xformIdentity();
    xformTranslate(t, p.x, p.y, p.z);
    xformRotate(t, p.yawDeg, 0, 1, 0);

    batchBox(crateParts, limbFrame(t, -0.15f, 0.75f, 0, legSwing, 0.75f), 0, 0, 0, 0.28f, 0.75f, 0.28f, kWhite);
    batchBox(crateParts, limbFrame(t, 0.15f, 0.75f, 0, -legSwing, 0.75f), 0, 0, 0, 0.28f, 0.75f, 0.28f, kWhite);
    batchBox(clothParts, t, 0, 0.75f, 0, 0.6f, 0.6f, 0.35f, kWhite);
    batchBox(clothParts, limbFrame(t, -0.45f, 1.3f, 0, armSwing, 0.55f), 0, 0, 0, 0.22f, 0.55f, 0.22f, kWhite);
    Xform rightArm = limbFrame(t, 0.45f, 1.3f, 0, -armSwing, 0.55f);
    batchBox(clothParts, rightArm, 0, 0, 0, 0.22f, 0.55f, 0.22f, kWhite);
    batchHeldWeapon(rightArm, akHeld);
    batchBox(crateParts, t, 0, 1.35f, 0, 0.5f, 0.5f, 0.5f, kWhite);
}

void drawPlayerModels(const PlayerPose* poses, int count, bool akHeld) {
    if (count <= 0) return;
    crateParts.clear();
    clothParts.clear();
    gunParts.clear();
    for (int i = 0; i < count; i++) batchPlayerFigure(poses[i], akHeld);
    // The guns first, untextured; then the cloth, then the crate last, so
    // the pass ends with texCrate bound as the figure drawn box by box did.
    glDisable(GL_TEXTURE_2D);
    shaderUseTex(0.0f);
    drawBatch(gunParts, false);
    shaderUseTex(1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texPlayer);
    drawBatch(clothParts, true);
    glBindTexture(GL_TEXTURE_2D, texCrate);
    drawBatch(crateParts, true);
}

void drawPlayerModel(float x, float y, float z, float yawDeg, float phase, bool akHeld) {
    const PlayerPose p = {x, y, z, yawDeg, phase};
    drawPlayerModels(&p, 1, akHeld);
}

// The corners of the figure's six boxes, in the world: the two legs, the
// body, the two arms and the head.
static void zombieCorners(const Zombie& z, float corner[6][8][3]) {
    float swing = 28.0f * std::sin(z.walkPhase);
    float s = zombieScale(z);

    Xform t = xformIdentity();
    xformTranslate(t, z.x, z.y, z.z);
    xformRotate(t, z.yaw * 180.0f / kPi, 0, 1, 0);
    xformScale(t, s, s, s);

    boxCornersUnder(limbFrame(t, -0.15f, 0.75f, 0, swing, 0.75f), 0, 0, 0, 0.28f, 0.75f, 0.28f, corner[0]);
    boxCornersUnder(limbFrame(t, 0.15f, 0.75f, 0, -swing, 0.75f), 0, 0, 0, 0.28f, 0.75f, 0.28f, corner[1]);
    boxCornersUnder(t, 0, 0.75f, 0, 0.6f, 0.6f, 0.35f, corner[2]);
    boxCornersUnder(limbFrame(t, -0.45f, 1.3f, 0, -swing, 0.55f), 0, 0, 0, 0.22f, 0.55f, 0.22f, corner[3]);
    boxCornersUnder(limbFrame(t, 0.45f, 1.3f, 0, swing, 0.55f), 0, 0, 0, 0.22f, 0.55f, 0.22f, corner[4]);
    boxCornersUnder(t, 0, 1.35f, 0, 0.5f, 0.5f, 0.5f, corner[5]);
}

// The figure's six boxes: the five limbs in its colour, the head darker.
// With an eye, the faces turned away from it are left out (batchBox).
void flashColour(const float rgb[3], float flash, float out[3]) {
    float f = std::fmin(std::fmax(flash, 0.0f), 1.0f);
    for (int i = 0; i < 3; i++) out[i] = rgb[i] + (1 - rgb[i]) * f;
}

static void batchZombieFigure(std::vector<BatchVertex>& out, const Zombie& z, float flash,
                              const float corner[6][8][3], const float* eye) {
    float body[3], c[3];
    zombieColour(z, body);
    flashColour(body, flash, c);
    for (int b = 0; b < 5; b++) batchBoxCorners(out, corner[b], c, eye);
    // A darker head reads as a face above the body.
    const float head[3] = {0.7f * c[0], 0.7f * c[1], 0.7f * c[2]};
    batchBoxCorners(out, corner[5], head, eye);
}

// Everything of a figure lies within this sphere about (0, kZombieMidY, 0)
// of its unscaled frame, whatever its swing (at most 28 degrees): arms
// reach 0.56 sideways, the head 1.85 up, a swung foot 0.48 ahead; the
// farthest corner is 1.11 from the centre.
static const float kZombieMidY = 0.925f;
static const float kZombieRadius = 1.25f;

bool zombieOutOfView(const Frustum& view, const Zombie& z) {
    float s = zombieScale(z);
    return sphereOutside(view, z.x, z.y + kZombieMidY * s, z.z, kZombieRadius * s);
}

// The figures of the pass in two batches. Those wholly between the near and
// the far plane are drawn with back faces culled: every box of theirs is
// closed and seen from outside, so each back face lies behind a front face
// of its own box and the depth test would hide it anyway. Culling spares
// setting up and rasterising those triangles, and leaving them out of the
// batch (batchBox with the eye) spares transforming their corners too. A
// figure cut by the near or far plane could show the inside of a box, so
// it keeps all its faces.
//
// Of the first kind, a figure wholly behind nearer ones (OcclusionGrid) is
// not sent at all: in a crowd most of the rows behind the first few are.
static std::vector<BatchVertex> farZombies, nearZombies;

struct ZombiePassView {
    Frustum frustum;
    bool hasEye;
    float eye[3];
    float projection[16], modelview[16];
    int viewport[4];
};

static ZombiePassView zombiePassView() {
    ZombiePassView v;
    glGetFloatv(GL_PROJECTION_MATRIX, v.projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, v.modelview);
    glGetIntegerv(GL_VIEWPORT, v.viewport);
    v.frustum = frustumFromMatrices(v.projection, v.modelview);
    v.hasEye = eyeFromMatrices(v.projection, v.modelview, v.eye);
    return v;
}

// A figure of the pass: its boxes in the world, and where and how near it
// shows on screen when it is wholly between the near and far planes.
struct ZombieInPass {
    const Zombie* z;
    float flash;
    bool whole;
    bool hidden;
    float x0, y0, x1, y1, nearest;
    float corner[6][8][3];
    float window[6][8][3];
};

static std::vector<ZombieInPass> inPass;
static ZombiePassCounts lastCounts = {0, 0};
static std::vector<int> nearestFirst;
static OcclusionGrid occlusion;

static void placeZombie(const ZombiePassView& view, const Zombie& z, ZombieInPass& f) {
    float s = zombieScale(z);
    f.z = &z;
    f.hidden = false;
    f.whole = sphereWithinDepth(view.frustum, z.x, z.y + kZombieMidY * s, z.z, kZombieRadius * s);
    zombieCorners(z, f.corner);
    if (!f.whole) return;
    f.x0 = f.y0 = f.nearest = 1e30f;
    f.x1 = f.y1 = -1e30f;
    for (int b = 0; b < 6; b++)
        for (int k = 0; k < 8; k++) {
            float* w = f.window[b][k];
            // Within the depth range, every corner is in front of the eye;
            // should rounding say otherwise, the figure is simply sent.
            if (!occlusion.toWindow(f.corner[b][k], w)) {
                f.whole = false;
                return;
            }
            f.x0 = std::min(f.x0, w[0]);
            f.x1 = std::max(f.x1, w[0]);
            f.y0 = std::min(f.y0, w[1]);
            f.y1 = std::max(f.y1, w[1]);
            f.nearest = std::min(f.nearest, w[2]);
        }
}

// Nearest first, each figure either hidden by those before it or added to
// what hides the ones after it.
static void findHidden() {
    nearestFirst.clear();
    for (int i = 0; i < (int)inPass.size(); i++)
        if (inPass[i].whole) nearestFirst.push_back(i);
    std::sort(nearestFirst.begin(), nearestFirst.end(),
              [](int a, int b) { return inPass[a].nearest < inPass[b].nearest; });
    for (int i : nearestFirst) {
        ZombieInPass& f = inPass[i];
        f.hidden = occlusion.hidden(f.x0, f.y0, f.x1, f.y1, f.nearest);
        if (f.hidden) continue;
        // A figure a few pixels across covers no whole cell.
        if (f.x1 - f.x0 < 2 * OcclusionGrid::kCell || f.y1 - f.y0 < 2 * OcclusionGrid::kCell) continue;
        for (int b = 0; b < 6; b++) occlusion.addBox(f.window[b]);
    }
}

static void batchZombies(const ZombiePassView& view) {
    for (const ZombieInPass& f : inPass) {
        if (f.hidden) continue;
        if (f.whole) batchZombieFigure(farZombies, *f.z, f.flash, f.corner, view.hasEye ? view.eye : nullptr);
        else batchZombieFigure(nearZombies, *f.z, f.flash, f.corner, nullptr);
    }
}

// Both batches, untextured (the shader ignores texturing here anyway:
// uUseTex is 0); culling is left off as it was found (the frame never has
// it on).
static void drawZombieBatches() {
    glDisable(GL_TEXTURE_2D);
    if (!farZombies.empty()) {
        glEnable(GL_CULL_FACE);
        drawBatch(farZombies, false);
        glDisable(GL_CULL_FACE);
    }
    drawBatch(nearZombies, false);
    glEnable(GL_TEXTURE_2D);
}

// The figures of the list that are alive and not wholly outside the view
// volume, drawn; draws nothing and changes nothing when none lives.
static void drawZombieList(const Zombie* list, int count, const float* flash) {
    farZombies.clear();
    nearZombies.clear();
    inPass.clear();
    bool any = false;
    ZombiePassView view = zombiePassView();
    occlusion.begin(view.projection, view.modelview, view.viewport);
    for (int i = 0; i < count; i++) {
        const Zombie& z = list[i];
        if (!z.alive) continue;
        any = true;
        if (zombieOutOfView(view.frustum, z)) continue;
        inPass.emplace_back();
        placeZombie(view, z, inPass.back());
        inPass.back().flash = flash ? flash[i] : 0;
    }
    lastCounts = {(int)inPass.size(), 0};
    if (!any) return;
    findHidden();
    for (const ZombieInPass& f : inPass) lastCounts.hidden += f.hidden;
    batchZombies(view);
    drawZombieBatches();
}

ZombiePassCounts lastZombiePass() { return lastCounts; }

void drawZombieModel(const Zombie& z) {
    Zombie one = z;
    one.alive = true;   // drawn whatever its state, as asked
    drawZombieList(&one, 1, nullptr);
}

void drawZombieModels(const std::vector<Zombie>& list, const float* flash) {
    drawZombieList(list.data(), (int)list.size(), flash);
}

Vec3 weaponViewOrigin(Vec3 eye, float yawDeg, float pitchDeg, float bob) {
    Vec3 f = lookDir(yawDeg, pitchDeg);
    float yaw = degToRad(yawDeg);
    return {eye.x + 0.38f * f.x + 0.22f * std::cos(yaw),
            eye.y + 0.38f * f.y - 0.13f + 0.5f * bob,
            eye.z + 0.38f * f.z + 0.22f * std::sin(yaw)};
}

// Box centred on the origin in the current colour, one batch, faces +Z, -Z,
// +X, -X, +Y, -Y.
static void gunBox(float w, float h, float d) {
    float x0 = -w / 2, x1 = w / 2, y0 = -h / 2, y1 = h / 2, z0 = -d / 2, z1 = d / 2;
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glVertex3f(x0, y0, z1); glVertex3f(x1, y0, z1); glVertex3f(x1, y1, z1); glVertex3f(x0, y1, z1);
    glNormal3f(0, 0, -1);
    glVertex3f(x1, y0, z0); glVertex3f(x0, y0, z0); glVertex3f(x0, y1, z0); glVertex3f(x1, y1, z0);
    glNormal3f(1, 0, 0);
    glVertex3f(x1, y0, z1); glVertex3f(x1, y0, z0); glVertex3f(x1, y1, z0); glVertex3f(x1, y1, z1);
    glNormal3f(-1, 0, 0);
    glVertex3f(x0, y0, z0); glVertex3f(x0, y0, z1); glVertex3f(x0, y1, z1); glVertex3f(x0, y1, z0);
    glNormal3f(0, 1, 0);
    glVertex3f(x0, y1, z0); glVertex3f(x0, y1, z1); glVertex3f(x1, y1, z1); glVertex3f(x1, y1, z0);
    glNormal3f(0, -1, 0);
    glVertex3f(x0, y0, z0); glVertex3f(x1, y0, z0); glVertex3f(x1, y0, z1); glVertex3f(x0, y0, z1);
    glEnd();
}

static void gunPart(float r, float g, float b, float ox, float oy, float oz, float w, float h, float d) {
    glPushMatrix();
    glTranslatef(ox, oy, oz);
    glColor3f(r, g, b);
    gunBox(w, h, d);
    glPopMatrix();
}

void drawWeaponView(const Camera& cam, float yawDeg, float pitchDeg, float bob, bool akHeld) {
    // The gun is never hidden by the world in front of it.
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);

    Vec3 o = weaponViewOrigin(cam.eye, yawDeg, pitchDeg, bob);
    glPushMatrix();
    glTranslatef(o.x, o.y, o.z);
    glRotatef(-yawDeg, 0, 1, 0);
    // Positive pitch tips -Z upwards, so the barrel follows the view.
    glRotatef(pitchDeg, 1, 0, 0);
    if (akHeld) {
        glColor3f(0.18f, 0.18f, 0.20f);
        gunBox(0.09f, 0.07f, 0.46f);
        gunPart(0.12f, 0.12f, 0.14f, 0, 0.02f, -0.32f, 0.04f, 0.04f, 0.22f);
        gunPart(0.28f, 0.18f, 0.12f, 0, -0.09f, 0.10f, 0.07f, 0.13f, 0.09f);
        gunPart(0.15f, 0.10f, 0.08f, 0, -0.10f, -0.08f, 0.06f, 0.18f, 0.08f);
    } else {
        glColor3f(0.22f, 0.22f, 0.25f);
        gunBox(0.09f, 0.07f, 0.28f);
        gunPart(0.15f, 0.15f, 0.18f, 0, 0.02f, -0.20f, 0.04f, 0.04f, 0.18f);
        gunPart(0.28f, 0.18f, 0.12f, 0, -0.09f, 0.06f, 0.07f, 0.13f, 0.09f);
    }
    glColor3f(1, 1, 1);
    glPopMatrix();
    glEnable(GL_TEXTURE_2D);
}

void grenadeColour(float fuse, float rgb[3]) {
    // Blinks during the last second before the blast.
    float a = fuse < 1.0f ? 0.5f + 0.5f * std::sin(6.0f * kPi * fuse) : 0.0f;
    rgb[0] = 0.2f + 0.8f * a;
    rgb[1] = 0.6f - 0.4f * a;
    rgb[2] = 0.1f;
}

void dropColour(const Drop& d, float rgb[3]) {
    if (d.kind == kDropHealth) {
        rgb[0] = 0.9f; rgb[1] = 0.15f; rgb[2] = 0.15f;
    } else {
        rgb[0] = 1.0f; rgb[1] = 0.85f; rgb[2] = 0.1f;
    }
}

// A cube of half size hs centred on (x, y, z).
static void cubeAt(float x, float y, float z, float hs) {
    solidBox(x, y - hs, z, 2 * hs, 2 * hs, 2 * hs);
}

void drawBullets(const std::vector<Bullet>& list) {
    glColor3f(1.0f, 0.95f, 0.2f);
    for (const Bullet& b : list)
        if (b.alive) cubeAt(b.x, b.y, b.z, 0.07f);
}

void drawGrenades(const std::vector<Grenade>& list) {
    for (const Grenade& g : list) {
        if (!g.alive) continue;
        float c[3];
        grenadeColour(g.fuse, c);
        glColor3f(c[0], c[1], c[2]);
        cubeAt(g.x, g.y, g.z, 0.12f);
    }
}

void drawDrops(const std::vector<Drop>& list, float worldTime) {
    float t = worldTime;
    for (const Drop& d : list) {
        if (!d.alive) continue;
        float c[3];
        dropColour(d, c);
        glColor3f(c[0], c[1], c[2]);
        // Bob out of phase by position so a cluster of pickups doesn't move in step.
        glPushMatrix();
        glTranslatef(d.x, d.y + 0.12f * std::sin(3.0f * t + 0.5f * d.x + 0.5f * d.z), d.z);
        glRotatef(90.0f * t, 0, 1, 0);
        cubeAt(0, 0, 0, 0.18f);
        glPopMatrix();
    }
}

void drawEffects(const std::vector<Bullet>& bulletList, const std::vector<Grenade>& grenadeList,
                 const std::vector<Drop>& dropList, float worldTime) {
    glDisable(GL_TEXTURE_2D);
    drawBullets(bulletList);
    drawGrenades(grenadeList);
    drawDrops(dropList, worldTime);
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
}
