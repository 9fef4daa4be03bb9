// What an account keeps: HIP, the AK-47 and the armour, and its record over
// every run. Loaded at sign-in; saved at a purchase, at the end of a run and
// at quitting, so a crash costs at most the HIP of the run under way.
#pragma once

#include "core/records.h"

// The kept part of the globals, and back.
Progress progressNow();
void applyProgress(const Progress& p);

// Posts a save of the signed-in account's progress; nothing while no one
// is signed in.
void saveProgress();

// The run under way is over (lost, won, left for the menu, or the game is
// quitting): its kills, its wave and its outcome go into the record, once,
// and the progress is saved.
void endRun();
