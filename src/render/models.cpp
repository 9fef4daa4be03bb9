#include "render/models.h"

#include <cmath>

#include "platform/gl.h"
#include "render/boxes.h"
#include "render/frustum.h"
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
// drawn bottom-anchored `length` below the pivot. Pair with glPopMatrix.
static void pushLimb(float px, float py, float pz, float swingDeg, float length) {
    glPushMatrix();
    glTranslatef(px, py, pz);
    glRotatef(swingDeg, 1, 0, 0);
    glTranslatef(0, -length, 0);
}

// The gun in the right hand, in the arm's frame, whose origin is already the
// hand (the arm's lower end): only the step forward is left to make, or the
// gun would hang an arm's length below the hand. Untextured, under the lit
// shader too (which would otherwise sample the cloth): the colours alone
// make it read as metal and wood.
static void drawHeldWeapon(bool akHeld) {
    glDisable(GL_TEXTURE_2D);
    shaderUseTex(0.0f);
    glPushMatrix();
    glTranslatef(0, 0, -0.25f);
    if (akHeld) {
        drawBoxTex(0, 0, 0, 0.09f, 0.07f, 0.38f, texPlayer, 0.18f, 0.18f, 0.20f);
        glPushMatrix();
        glTranslatef(0, -0.10f, 0.05f);
        drawBoxTex(0, 0, 0, 0.06f, 0.16f, 0.07f, texPlayer, 0.15f, 0.10f, 0.08f);
        glPopMatrix();
    } else {
        drawBoxTex(0, 0, 0, 0.08f, 0.06f, 0.22f, texPlayer, 0.22f, 0.22f, 0.25f);
        glPushMatrix();
        glTranslatef(0, -0.07f, 0.05f);
        drawBoxTex(0, 0, 0, 0.06f, 0.10f, 0.07f, texPlayer, 0.28f, 0.18f, 0.12f);
        glPopMatrix();
    }
    glColor3f(1, 1, 1);
    shaderUseTex(1.0f);
    glEnable(GL_TEXTURE_2D);
    glPopMatrix();
}

void drawPlayerModel(float x, float y, float z, float yawDeg, float phase, bool akHeld) {
    // Opposite limbs swing together: left leg with right arm.
    float legSwing = 30.0f * std::sin(phase);
    float armSwing = -22.0f * std::sin(phase);

    glPushMatrix();
    glTranslatef(x, y, z);
    glRotatef(yawDeg, 0, 1, 0);

    pushLimb(-0.15f, 0.75f, 0, legSwing, 0.75f);
    drawBoxTex(0, 0, 0, 0.28f, 0.75f, 0.28f, texCrate, 1, 1, 1);
    glPopMatrix();
    pushLimb(0.15f, 0.75f, 0, -legSwing, 0.75f);
    drawBoxTex(0, 0, 0, 0.28f, 0.75f, 0.28f, texCrate, 1, 1, 1);
    glPopMatrix();

    drawBoxTex(0, 0.75f, 0, 0.6f, 0.6f, 0.35f, texPlayer, 1, 1, 1);

    pushLimb(-0.45f, 1.3f, 0, armSwing, 0.55f);
    drawBoxTex(0, 0, 0, 0.22f, 0.55f, 0.22f, texPlayer, 1, 1, 1);
    glPopMatrix();
    pushLimb(0.45f, 1.3f, 0, -armSwing, 0.55f);
    drawBoxTex(0, 0, 0, 0.22f, 0.55f, 0.22f, texPlayer, 1, 1, 1);
    drawHeldWeapon(akHeld);
    glPopMatrix();

    drawBoxTex(0, 1.35f, 0, 0.5f, 0.5f, 0.5f, texCrate, 1, 1, 1);
    glPopMatrix();
}

// The figure in whatever texturing state the caller set: its colour, the
// five limbs and the head. Leaves the head's colour current.
static void zombieFigure(const Zombie& z) {
    float swing = 28.0f * std::sin(z.walkPhase);
    float s = zombieScale(z);
    float c[3];
    zombieColour(z, c);

    glColor3f(c[0], c[1], c[2]);
    glPushMatrix();
    glTranslatef(z.x, z.y, z.z);
    glRotatef(z.yaw * 180.0f / kPi, 0, 1, 0);
    glScalef(s, s, s);

    pushLimb(-0.15f, 0.75f, 0, swing, 0.75f);
    solidBox(0, 0, 0, 0.28f, 0.75f, 0.28f);
    glPopMatrix();
    pushLimb(0.15f, 0.75f, 0, -swing, 0.75f);
    solidBox(0, 0, 0, 0.28f, 0.75f, 0.28f);
    glPopMatrix();

    solidBox(0, 0.75f, 0, 0.6f, 0.6f, 0.35f);

    pushLimb(-0.45f, 1.3f, 0, -swing, 0.55f);
    solidBox(0, 0, 0, 0.22f, 0.55f, 0.22f);
    glPopMatrix();
    pushLimb(0.45f, 1.3f, 0, swing, 0.55f);
    solidBox(0, 0, 0, 0.22f, 0.55f, 0.22f);
    glPopMatrix();

    // A darker head reads as a face above the body.
    glColor3f(0.7f * c[0], 0.7f * c[1], 0.7f * c[2]);
    solidBox(0, 1.35f, 0, 0.5f, 0.5f, 0.5f);

    glPopMatrix();
}

void drawZombieModel(const Zombie& z) {
    glDisable(GL_TEXTURE_2D);
    zombieFigure(z);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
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

void drawZombieModels(const std::vector<Zombie>& list) {
    int last = -1;
    for (int i = 0; i < (int)list.size(); i++)
        if (list[i].alive) last = i;
    if (last < 0) return;
    Frustum view = frustumFromGL();
    // Texturing goes off once for the pass instead of around every figure;
    // the shader ignores it here anyway (uUseTex is 0).
    glDisable(GL_TEXTURE_2D);
    for (int i = 0; i <= last; i++) {
        const Zombie& z = list[i];
        // The last one is always sent, so the pass leaves the current
        // colour and normal exactly as drawing every figure would.
        if (!z.alive || (i != last && zombieOutOfView(view, z))) continue;
        zombieFigure(z);
    }
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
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
