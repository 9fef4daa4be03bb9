#include "game/progress.h"

#include <climits>
#include <string>

#include "game/world.h"
#include "net/network.h"
#include "store/db.h"
#include "store/db_worker.h"

Progress progressNow() {
    Progress p = {};
    p.hips = hips;
    p.hasAK = hasAK;
    p.hasArmor = hasArmor;
    p.kills = profileKills;
    p.bestWave = bestWave;
    p.runsPlayed = runsPlayed;
    p.runsWon = runsWon;
    return p;
}

void applyProgress(const Progress& p) {
    hips = p.hips;
    hasAK = p.hasAK;
    hasArmor = p.hasArmor;
    profileKills = p.kills;
    bestWave = p.bestWave;
    runsPlayed = p.runsPlayed;
    runsWon = p.runsWon;
    if (!hasAK) weapon = kWeaponPistol;
}

void saveProgress() {
    if (!net.username[0]) return;
    std::string user = net.username;
    Progress p = progressNow();
    dbPost([user, p] { dbSaveProgress(user.c_str(), p); });
}

void endRun() {
    if (!runOpen) return;
    runOpen = false;
    profileKills = totalKills > INT_MAX - profileKills ? INT_MAX : profileKills + totalKills;
    if (waveNum > bestWave) bestWave = waveNum;
    runsPlayed += 1;
    if (gameWon) runsWon += 1;
    saveProgress();
}
