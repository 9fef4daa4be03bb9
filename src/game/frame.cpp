/*
 * Draws one playing frame: the 3D world, the hotbar in a 2D pass, then the ImGui HUD with name
 * tags, the room's panel, the shop and the settings. drawWorld reads the shared world, room,
 * remote players and fightFeel; drawHud takes the same camera, so tags sit over the figures
 * drawWorld placed. warmUpWorldDrawing draws the world three times over a swapped-in sample world,
 * then swaps the real lists back and restores the player's view and weapon.
 */
#include "game/frame.h"

#include <SDL.h>

#include <vector>

#include "game/feel.h"
#include "game/hotbar.h"
#include "game/loop.h"
#include "game/options.h"
#include "game/presence.h"
#include "game/progress.h"
#include "game/remote.h"
#include "game/room.h"
#include "game/shop_buy.h"
#include "platform/gl.h"
#include "render/boxes.h"
#include "render/mesh.h"
#include "render/models.h"
#include "render/overlay.h"
#include "render/shader.h"
#include "render/textures.h"
#include "ui/hud.h"
#include "ui/nametags.h"
#include "ui/shop.h"
#include "ui/ui.h"

void drawWorld(const Camera& cam, LoopState& s) {
    // The ground is drawn between shaderBegin and shaderOff, so the scene boxes after it go
    // without the shader.
    shaderBegin(s.worldTime);
    drawGround();
    shaderOff();
    drawSceneBoxes(world.boxes.data(), world.boxCount);
    const Player& player = localPlayer().body;
    shaderOn();
    // Every figure carries the gun the local player holds.
    bool ak = holdingAK();
    static std::vector<PlayerPose> figures;   // kept for its memory
    // Cleared on every call: only its storage carries over, never last frame's figures.
    figures.clear();
    // The local figure stands only in third person; in first person the weapon view at the end is
    // drawn instead.
    if (!fpsMode) figures.push_back({player.x, player.y, player.z, -player.yaw, s.modelPhase});
    if (room.active) {
        // In a room the others are the room's players, drawn between snapshots.
        for (int i = 0; i < kMaxPlayers; i++) {
            // Absent slots are skipped, as is the local player, already added above.
            if (i == kLocalPlayer || !room.present[i]) continue;
            const Player& b = world.players[i].body;
            figures.push_back({b.x, b.y, b.z, -b.yaw, room.figureGait[i].phase});
        }
    }
    // Figures from position reports stand only when the room does not share its players, the same
    // rule presenceFrame follows.
    if (!roomShared()) {
        for (auto& entry : s.remotePlayers) {
            RemotePlayer& r = entry.second;
            // remoteShow gives the figure's place for this frame's tick count.
            RemoteSample at = remoteShow(r, s.lastTicks);
            figures.push_back({at.x, at.y, at.z, -at.ry, r.walkPhase});
        }
    }
    drawPlayerModels(figures.data(), (int)figures.size(), ak);
    // Zombies and effects are flat colours: sampling whatever texture the
    // figures left bound would darken them past recognition.
    shaderUseTex(0.0f);
    static std::vector<float> flashes;   // kept for its memory
    // flashes matches world.zombies index by index, as drawZombieModels reads it.
    zombieFlashes(fightFeel, world.zombies, flashes);
    drawZombieModels(world.zombies, flashes.data());
    drawEffects(world.bullets, world.grenades, world.drops, s.worldTime);
    shaderUseTex(1.0f);
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    // Only the leaf blocks sway; sway goes off again before the world mesh.
    shaderSway(1.0f);
    drawLeafBlocks();
    shaderSway(0.0f);
    shaderUseTex(0.0f);
    drawWorldMesh();
    shaderOff();
    drawGrassTufts(grassTufts, s.worldTime);
    // In first person the held gun is drawn last, from the camera, with the view's pitch and bob.
    if (fpsMode) drawWeaponView(cam, player.yaw, s.pitch, s.bob, ak);
}

// Each name over the figure as drawWorld last placed it.
static void drawNameTags(const Camera& cam, const LoopState& s) {
    // The world's projection, as main loaded it: the 2D passes put it back.
    float proj[16];
    // proj goes to nameTagAnchor with the screen size; when it returns false the name is not
    // drawn.
    glGetFloatv(GL_PROJECTION_MATRIX, proj);
    if (room.active) {
        for (int i = 0; i < kMaxPlayers; i++) {
            if (i == kLocalPlayer || !room.present[i]) continue;
            const Fighter& f = world.players[i];
            float x, y;
            if (nameTagAnchor(cam, proj, {f.body.x, f.body.y, f.body.z}, sw, sh, x, y))
                drawNameTag(room.names[roomIndexOfSlot(room, i)], x, y,
                            f.down ? 0.0f : hudHealthFrac(f.hp, f.maxHp));
        }
        // In a shared room the tags from position reports are skipped, as drawWorld skips their
        // figures.
        if (roomShared()) return;
    }
    for (const auto& entry : s.remotePlayers) {
        const RemotePlayer& r = entry.second;
        float x, y;
        // Only remote players with a shown position get a tag.
        if (r.shown && nameTagAnchor(cam, proj, {r.shownX, r.shownY, r.shownZ}, sw, sh, x, y))
            drawNameTag(entry.first.c_str(), x, y);
    }
}

// The room's part of the HUD: the code, the teammates, the lost link, whom
// the camera follows, the results at the end. Views point into the room.
static void roomHud(HudView& view, const LoopState& s) {
    // Static so that the pointers put in view stay valid after this returns, until the next frame
    // fills them again.
    static MateView mates[kMaxPlayers];
    static ResultView results[kMaxPlayers];
    const RoomSnapshot* newest = viewNewest(room.view);
    int mateCount = 0;
    for (int slot = 0; slot < kMaxPlayers; slot++) {
        int i = roomIndexOfSlot(room, slot);
        // Our own slot is skipped; a mate counts when present in the world or held by the room.
        if (slot == room.slot || !(room.present[i] || room.held[slot])) continue;
        const Fighter& f = world.players[i];
        // Shown connected only when the newest snapshot says so and our own link is not lost.
        bool connected = newest && newest->players[slot].connected && !room.lost;
        mates[mateCount++] = {room.names[slot], f.hp, f.maxHp, f.down, connected};
    }
    int resultCount = 0;
    for (const RoomResult& r : room.results) {
        // Results past kMaxPlayers are dropped to fit the static array.
        if (resultCount >= kMaxPlayers) break;
        results[resultCount++] = {r.name, r.kills, r.hips, r.slot == room.slot};
    }
    view.roomCode = room.code;
    view.mates = mates;
    view.mateCount = mateCount;
    view.linkLost = roomLinkLost(s.lastTicks);
    // nullptr while the camera follows the local player.
    view.watching = room.watching >= 0 ? room.names[roomIndexOfSlot(room, room.watching)] : nullptr;
    view.results = results;
    view.resultCount = resultCount;
}

void drawHud(const Camera& cam, LoopState& s) {
    drawNameTags(cam, s);
    // fillRadar writes up to kMaxZombieDots dots into s.zdots and returns how many.
    int dots = fillRadar(s.zdots, kMaxZombieDots);
    const Fighter& me = localPlayer();
    HudView view = hudViewOf(world, kLocalPlayer);
    view.hipBalance = hips;
    view.shopShown = shopOpen;
    view.dots = s.zdots;
    view.dotCount = dots;
    view.pickup = pickupMsg;
    view.pickupT = pickupMsgT;
    view.chat = localChatMsgs.data();
    view.chatCount = (int)localChatMsgs.size();
    view.chatShown = chatOpen;
    view.chatText = chatInput;
    view.w = sw;
    view.h = sh;
    view.hitMark = fightFeel.mark;
    view.hitMarkFade = hitMarkFade(fightFeel);
    // The bite rim grows stronger as the local player's health falls.
    view.biteEdge = biteEdgeNow(fightFeel, hudHealthFrac(me.hp, me.maxHp));
    if (room.active) roomHud(view, s);
    // imguiHUD's result says the typed chat line is to be sent; it is kept in s.chatSend as well.
    s.chatSend = imguiHUD(view);
    if (s.chatSend) chatSendLine();
    if (session.online && (session.lost || session.relogging)) imguiConnectionLost(sw);
    if (shopOpen) {
        int r = imguiShop(hips, me.hasAK, me.hasArmor, shopMsg, sw, sh, true);
        if (r == kShopClose) {
            shopOpen = false;
            shopMsg[0] = 0;
            // Closing the in-game shop clears its message and takes the mouse back for turning.
            setMouseCapture(true);
        } else if (r != kShopNothing) {
            shopApply(r, SDL_GetTicks());
            // Each purchase is saved at once.
            saveProgress();
        }
    }
    if (settingsOpen) settingsScreenFrame();
}

void warmUpWorldDrawing(LoopState& s) {
    // A sample of each thing a few steps in front of the player.
    Fighter& me = localPlayer();
    const Player& player = me.body;
    Vec3 ahead = lookDir(player.yaw, 0);
    float x = player.x + 4 * ahead.x, z = player.z + 4 * ahead.z;
    std::vector<Zombie> sampleZombies;
    // kind runs one past kZombieHealer: that extra sample is a boss drawn with the normal kind.
    for (int kind = kZombieNormal; kind <= kZombieHealer + 1; kind++) {
        Zombie zb = {};
        zb.x = x + 0.8f * (float)(kind - 2);
        zb.z = z;
        zb.alive = true;
        zb.tier = 1 + kind % 5;
        zb.hp = zb.maxHp = 50;
        zb.kind = kind <= kZombieHealer ? kind : kZombieNormal;
        zb.boss = kind > kZombieHealer;
        sampleZombies.push_back(zb);
    }
    std::vector<Bullet> sampleBullets(1);
    sampleBullets[0] = {x, 1.5f, z, 0, 0, 0, 1, true, 1, kLocalPlayer};
    std::vector<Grenade> sampleGrenades(1);
    sampleGrenades[0] = {x + 1, 0.5f, z, 0, 0, 0, 1, true, kLocalPlayer};
    std::vector<Drop> sampleDrops(2);
    sampleDrops[0] = {x - 1, 0.3f, z, 10, true, kDropHealth};
    sampleDrops[1] = {x + 1.5f, 0.3f, z, 10, true, kDropGrenade};

    // The real lists are swapped out, not copied; the sample vectors hold them until they are
    // swapped back below.
    world.zombies.swap(sampleZombies);
    world.bullets.swap(sampleBullets);
    world.grenades.swap(sampleGrenades);
    world.drops.swap(sampleDrops);
    bool wasFps = fpsMode, wasAK = me.hasAK;
    int wasWeapon = me.weapon;
    // Pass 0 is third person with the pistol, pass 1 third person with the AK, pass 2 first person
    // with the AK, so each model and the weapon view are drawn once.
    for (int pass = 0; pass < 3; pass++) {
        fpsMode = pass == 2;
        me.hasAK = pass >= 1;
        me.weapon = me.hasAK ? kWeaponAK : kWeaponPistol;
        Camera cam = cameraUpdate(s);
        glClearColor(0.5f, 0.7f, 1.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(cam.view);
        drawWorld(cam, s);
        begin2D(sw, sh);
        drawHotbar(hotbar, hotbarSel);
        end2D();
    }
    // The drawing is done, and its code built, before the next frame starts.
    glFinish();
    // Everything the passes changed is put back, so the next real frame finds the player as
    // before.
    fpsMode = wasFps;
    me.hasAK = wasAK;
    me.weapon = wasWeapon;
    world.zombies.swap(sampleZombies);
    world.bullets.swap(sampleBullets);
    world.grenades.swap(sampleGrenades);
    world.drops.swap(sampleDrops);
}

void drawPlayingFrame(const Camera& cam, LoopState& s) {
    glClearColor(0.5f, 0.7f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(cam.view);

    drawWorld(cam, s);

    begin2D(sw, sh);
    // The hotbar is drawn before the ImGui frame, so the HUD's windows go over it.
    drawHotbar(hotbar, hotbarSel);
    end2D();

    imguiBeginFrame();
    // drawHud gets the camera drawWorld used, so the name tags line up with the figures.
    drawHud(cam, s);
    imguiEndFrame();
}
