#include "game/frame.h"

#include <vector>

#include "game/loop.h"
#include "game/options.h"
#include "game/presence.h"
#include "game/progress.h"
#include "game/progression.h"
#include "game/remote.h"
#include "game/waves.h"
#include "platform/gl.h"
#include "render/boxes.h"
#include "render/mesh.h"
#include "render/models.h"
#include "render/overlay.h"
#include "render/shader.h"
#include "render/textures.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/nametags.h"
#include "ui/shop.h"
#include "ui/ui.h"

void drawWorld(const Camera& cam, LoopState& s) {
    shaderBegin(s.worldTime);
    drawGround();
    shaderOff();
    drawSceneBoxes(boxes, boxCount);
    shaderOn();
    // Every figure carries the gun the local player holds.
    bool ak = holdingAK();
    static std::vector<PlayerPose> figures;   // kept for its memory
    figures.clear();
    if (!fpsMode) figures.push_back({player.x, player.y, player.z, -player.yaw, s.modelPhase});
    for (auto& entry : s.remotePlayers) {
        RemotePlayer& r = entry.second;
        RemoteSample at = remoteShow(r, s.lastTicks);
        figures.push_back({at.x, at.y, at.z, -at.ry, r.walkPhase});
    }
    drawPlayerModels(figures.data(), (int)figures.size(), ak);
    // Zombies and effects are flat colours: sampling whatever texture the
    // figures left bound would darken them past recognition.
    shaderUseTex(0.0f);
    drawZombieModels(zombies);
    drawEffects(bullets, grenades, drops, s.worldTime);
    shaderUseTex(1.0f);
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    shaderSway(1.0f);
    drawLeafBlocks();
    shaderSway(0.0f);
    shaderUseTex(0.0f);
    drawWorldMesh();
    shaderOff();
    drawGrassTufts(grassTufts, s.worldTime);
    if (fpsMode) drawWeaponView(cam, player.yaw, s.pitch, s.bob, ak);
}

// Each name over the figure as drawWorld last placed it.
static void drawNameTags(const Camera& cam, const LoopState& s) {
    // The world's projection, as main loaded it: the 2D passes put it back.
    float proj[16];
    glGetFloatv(GL_PROJECTION_MATRIX, proj);
    for (const auto& entry : s.remotePlayers) {
        const RemotePlayer& r = entry.second;
        float x, y;
        if (r.shown && nameTagAnchor(cam, proj, {r.shownX, r.shownY, r.shownZ}, sw, sh, x, y))
            drawNameTag(entry.first.c_str(), x, y);
    }
}

void drawHud(const Camera& cam, LoopState& s) {
    drawNameTags(cam, s);
    int dots = fillRadar(s.zdots, kMaxZombieDots);
    s.chatSend = false;
    imguiHUD(playerHp, playerMaxHp, totalKills, killsLvl, killsNeeded, gunDmg, gunLevel, grenadeCount, weapon, hasAK,
             hasArmor, hips, upgradeFlash, gameOverZ, gameWon, shopOpen, dashCool, waveNum, inWaveBreak, waveBreak,
             player.x, player.z, s.zdots, dots, pickupMsg, pickupMsgT, localChatMsgs.data(),
             (int)localChatMsgs.size(), chatOpen, chatInput, s.chatSend, sw, sh);
    if (s.chatSend) chatSendLine();
    if (session.online && (session.lost || session.relogging)) imguiConnectionLost(sw);
    if (shopOpen) {
        int r = imguiShop(hips, hasAK, hasArmor, shopMsg, sw, sh, true);
        if (r == kShopClose) {
            shopOpen = false;
            shopMsg[0] = 0;
            setMouseCapture(true);
        } else if (r != kShopNothing) {
            shopApply(r);
            saveProgress();
        }
    }
    if (settingsOpen) settingsScreenFrame();
}

void drawPlayingFrame(const Camera& cam, LoopState& s) {
    glClearColor(0.5f, 0.7f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(cam.view);

    drawWorld(cam, s);

    begin2D(sw, sh);
    drawHotbar();
    end2D();

    imguiBeginFrame();
    drawHud(cam, s);
    imguiEndFrame();
}
