// What an account keeps: HIP, the AK-47 and the armour, and its record over
// every run. Loaded at sign-in; saved at a purchase, at the end of a run and
// at quitting, so a crash costs at most the HIP of the run under way.
// An online account's progress is the server's (progressKeeper): the game
// shows it and adds what a room rewards, but never writes it here, where
// the server could not check it; the row this machine has of such an
// account stays for offline play.
#pragma once

#include <cstdint>

#include "core/records.h"

// The kept part of the globals, and back.
Progress progressNow();
void applyProgress(const Progress& p);

// Posts a save of the signed-in account's progress; nothing while no one
// is signed in or while the server keeps it.
void saveProgress();

// The run under way is over (lost, won, left for the menu, or the game is
// quitting): its kills, its wave and its outcome go into the record, once,
// and the progress is saved. A practice run counts for nothing.
void endRun();

// After the server took an online sign-in, where the account's progress
// comes from: its progress line, once in; this machine's database when the
// answer to the probe sent after the sign-in came first (a server that
// keeps no progress sends none before it) or the sign-in's time is up.
enum SignInProgressSource {
    kSignInProgressWait = 0,
    kSignInProgressServer,
    kSignInProgressHere,
};
int signInProgressSource(bool progressIn, bool probeAnswered, uint32_t waitedMs, uint32_t answerMs);

// The server's word on the account's progress: shown from now on, and the
// server keeps it.
void takeServerProgress(const Progress& p);

// Once a frame while signed in online: a progress line the server sent
// since (after a buy, after signing in again) replaces what is shown.
void progressFrame();
