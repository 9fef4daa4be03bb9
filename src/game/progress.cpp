/*
 * Copies the account's kept values between the globals and a Progress record, folds each finished
 * run into that record, and picks at sign-in whether progress comes from the server or this
 * machine. saveProgress hands the write to the database worker, while a record from the server
 * arrives through net under its lock and is applied by progressFrame. Both routes end in
 * applyProgress, which sets progressKeeper's effect: once the server keeps the account,
 * saveProgress writes nothing.
 */
#include "game/progress.h"

#include <climits>
#include <mutex>
#include <string>

#include "game/room.h"
#include "game/world.h"
#include "net/network.h"
#include "store/db.h"
#include "store/db_worker.h"

Progress progressNow() {
    const Fighter& me = localPlayer();
    Progress p = {};
    p.hips = hips;
    p.hasAK = me.hasAK;
    p.hasArmor = me.hasArmor;
    p.kills = profileKills;
    p.bestWave = bestWave;
    p.runsPlayed = runsPlayed;
    p.runsWon = runsWon;
    return p;
}

void applyProgress(const Progress& p) {
    Fighter& me = localPlayer();
    hips = p.hips;
    me.hasAK = p.hasAK;
    me.hasArmor = p.hasArmor;
    profileKills = p.kills;
    bestWave = p.bestWave;
    runsPlayed = p.runsPlayed;
    runsWon = p.runsWon;
    // Without the AK its selection goes too, so a record lacking it never leaves the weapon set to
    // the AK.
    if (!me.hasAK) me.weapon = kWeaponPistol;
}

void saveProgress() {
    if (!net.username[0] || progressKeeper != kKeptHere) return;
    std::string user = net.username;
    Progress p = progressNow();
    // The name and record are captured by value: the worker may run after the globals change or
    // after signing out.
    dbPost([user, p] { dbSaveProgress(user.c_str(), p); });
}

void endRun() {
    if (!runOpen) return;
    runOpen = false;
    // runOpen is already cleared, so a practice run records nothing, even if endRun is called
    // again.
    if (practiceRun) {
        practiceRun = false;
        return;
    }
    // A room's kills were banked as the server rewarded them.
    int kills = room.active ? 0 : localPlayer().kills;
    // Saturating add: with profileKills 2147483600 and 100 kills, 100 exceeds INT_MAX -
    // profileKills (47), so the total stops at INT_MAX.
    profileKills = kills > INT_MAX - profileKills ? INT_MAX : profileKills + kills;
    if (world.waveNum > bestWave) bestWave = world.waveNum;
    runsPlayed += 1;
    if (world.gameWon) runsWon += 1;
    saveProgress();
}

int signInProgressSource(bool progressIn, bool probeAnswered, uint32_t waitedMs, uint32_t answerMs) {
    if (progressIn) return kSignInProgressServer;
    // A progress line wins over the rest; without one, waitedMs 3000 against answerMs 3000 already
    // means this machine.
    if (probeAnswered || waitedMs >= answerMs) return kSignInProgressHere;
    return kSignInProgressWait;
}

void takeServerProgress(const Progress& p) {
    applyProgress(p);
    progressKeeper = kKeptByServer;
}

void progressFrame() {
    if (!session.online || gameState == kStateSignIn) return;
    Progress p = {};
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        // The flag is cleared together with the copy, so each line is applied once, and the apply
        // runs after the lock is released.
        if (!net.progressIn) return;
        net.progressIn = false;
        p = net.progress;
    }
    takeServerProgress(p);
}
