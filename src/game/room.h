// The game in a room: the server runs the fight, the game predicts only its
// own player's movement. What the game keeps of the room (the link, the
// inputs still unacknowledged, the snapshots the others are drawn between,
// the roster and the results) is one plain record, RoomSession; the free
// functions below change it. Prediction and interpolation need no window
// and no network: snapshots and inputs arrive as plain values.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "game/world.h"
#include "net/protocol.h"
#include "net/room_link.h"
#include "sim/body.h"

// The others are drawn this far behind the newest snapshot: two snapshots'
// worth, so that the next one has usually arrived when it is needed.
const uint32_t kRoomViewDelayMs = 100;
// Without a snapshot for this long, the HUD says the connection is lost.
const uint32_t kRoomQuietLostMs = 1000;
// The drawn time catches up with (or falls back to) where it should be by at
// most this share of the frame's time: drawn a twentieth fast, no figure
// seems to outrun itself. Further off than kRoomViewSnapMs (a new link, a
// long silence) it is set outright.
const float kRoomViewCatchUp = 0.05f;
const uint32_t kRoomViewSnapMs = 1000;
// The snapshots kept to draw between: those from the one just before the
// drawn time on, at most this many (over kRoomViewSnapMs of them, past
// which the drawn time jumps anyway).
const size_t kRoomViewKept = 64;
// The server's position for an input further than this from what the game
// predicted means the move was refused. Above the wire's 4 mm step.
const float kRoomCorrectionEpsilon = 0.01f;
// At most kRoomInputsPerSecond inputs a second, however fast the frames:
// the gap between two rounded up, so that whole milliseconds never exceed it.
const uint32_t kRoomInputsPerSecond = 60;
const uint32_t kRoomInputEveryMs = (1000 + kRoomInputsPerSecond - 1) / kRoomInputsPerSecond;
// Unacknowledged inputs and frames kept for reconciliation; past them the
// oldest go (a server that acknowledges nothing for seconds).
const size_t kRoomInputsKept = 256;
const size_t kRoomStepsKept = 1024;
// The menu waits this long for the lobby's answer, then says it did not come.
const uint32_t kRoomAnswerWaitMs = 10000;
// A room left by a lost connection is asked for again at most this often.
const uint32_t kRoomRejoinEveryMs = 3000;

// One frame of the local body's prediction, kept until the server has
// acknowledged the input that reported it.
struct PredictedStep {
    uint32_t inputSeq;       // the input that reports this frame's move
    MoveInput move;
    float dt;
    float yaw;               // degrees
    bool jumped, dashed;     // began this frame, before the move
};

// The local fighter's moving state, as an input left it.
struct PredictedBody {
    Player body;
    float dashTime, dashCool, dashVX, dashVZ;
};

// An input as it went to the server, with the body it predicted.
struct SentInput {
    uint32_t seq;
    PredictedBody after;
};

struct RoomPrediction {
    uint32_t nextSeq;        // of the next input, from 1
    uint32_t ackedSeq;       // the newest input a snapshot acknowledged
    uint32_t nextInputMs;    // when the next input may go
    bool anyInput;
    bool stepJumped, stepDashed;       // for the frame's step record
    bool inputJumped, inputDashed;     // for the next input's flags
    std::deque<PredictedStep> steps;
    std::deque<SentInput> sent;
    int corrections;                   // refused moves the game snapped back from
    float correctionTotal, correctionMax;   // metres moved by them
};

RoomPrediction predictionStart();

// The jump or dash of this frame began (fighterJump/fighterDash said so).
void predictionJumped(RoomPrediction& p);
void predictionDashed(RoomPrediction& p);

// The frame's move of fighter `me`: fighterMove with the input, recorded
// with the body's yaw and the frame's jump and dash for replaying.
void predictionMove(RoomPrediction& p, World& w, int me, const MoveInput& in, float dt);

// True when an input is due at nowMs: none yet, or its turn has come. The
// turns are kRoomInputEveryMs apart on their own schedule, so frames a
// little shorter than that still send nearly every one; a late frame takes
// its turn without earning a burst.
bool predictionInputDue(const RoomPrediction& p, uint32_t nowMs);

// The next input: where fighter `me` is now, the flags since the last one;
// kept for reconciliation. ackSnapshot is the link's to fill.
RoomInput predictionInput(RoomPrediction& p, const World& w, int me, float pitch, uint32_t viewTimeMs,
                          uint32_t nowMs);

// A snapshot acknowledging input ackSeq puts fighter `me` at server
// (sx, sy, sz). An ack seen before changes nothing. When the server's place
// is further than kRoomCorrectionEpsilon from what input ackSeq predicted,
// the move was refused: the body goes back to the server's place and the
// later frames' moves are made again on top (true, counted). A legal walk
// never corrects.
bool predictionReconcile(RoomPrediction& p, World& w, int me, uint32_t ackSeq, float sx, float sy, float sz);

// What the game draws of the room: the snapshots around the drawn time.
struct RoomView {
    std::deque<RoomSnapshot> shots;   // rising serverTimeMs, the newest last
    uint32_t newestArrivalMs;         // the local tick it came in at
    uint32_t openedMs;                // when the link opened: quiet counts from here
    double shownMs;                   // the server time drawn
    uint32_t lastAdvanceMs;
    bool started;
};

RoomView viewStart(uint32_t nowMs);

// A new snapshot, arrived at local tick nowMs. Older than the newest: ignored.
void viewTake(RoomView& v, const RoomSnapshot& s, uint32_t nowMs);

// Moves the drawn time on to nowMs: kRoomViewDelayMs behind the newest
// snapshot's time, as far as the frames have come since it arrived, never
// past the newest snapshot (no guessing ahead), never backwards.
void viewAdvance(RoomView& v, uint32_t nowMs);

// The server time drawn (what RoomInput.viewTimeMs and RoomAction carry).
uint32_t viewTimeMs(const RoomView& v);

// No snapshot for over kRoomQuietLostMs (counted from the link's opening
// while none came yet).
bool viewQuiet(const RoomView& v, uint32_t nowMs);

// The zombies at the drawn time: each between the two snapshots around it
// (by id); one in only one of them stands as that one has it.
void viewZombies(const RoomView& v, std::vector<Zombie>& out);

// Player `slot` at the drawn time, between the two snapshots around it;
// false when that slot is not present in the newer of them.
bool viewFighter(const RoomView& v, int slot, WireFighter& out);

// The newest snapshot, or null.
const RoomSnapshot* viewNewest(const RoomView& v);

// A figure's walk as last drawn: where, and how far into its stride.
struct DrawnGait {
    float x, z;
    float phase;   // radians
};

// The game's whole standing in a room.
struct RoomSession {
    bool active;             // the world is a room's: the fight is the server's
    bool waitingTicket;      // room_join went out, no answer yet
    uint32_t askedAtMs;
    char code[kRoomCodeLength + 1];
    int slot;                // ours in the room's World; the world shows it as kLocalPlayer
    int size;
    RoomLink link;
    RoomPrediction pred;
    RoomView view;
    bool placed;             // the body has been put where the server has it
    char names[kMaxPlayers][32];
    bool held[kMaxPlayers];
    bool present[kMaxPlayers];          // by world index, from the newest snapshot
    std::vector<RoomResult> results;
    bool ended, won;
    bool lost;               // quiet or hung up: the HUD says so
    bool rejoinWanted;       // left by a lost link: ask for the place again
    uint32_t lostAtMs;
    int watching;            // world index of the teammate followed while down, -1
    std::vector<Bullet> serverBullets;  // the newest snapshot's, but our own
    std::vector<Bullet> shownShots;     // our shots, drawn at once, harmless
    std::map<uint32_t, DrawnGait> zombieGait;   // by id
    DrawnGait figureGait[kMaxPlayers];          // by world index
    bool figureShown[kMaxPlayers];
    std::string refusedMessage;          // the server's words when it turned us away
    std::vector<LobbyRoom> listing;
    std::array<Box, kMaxBoxes> soloBoxes;   // the scene, back when the room is left
    int soloBoxCount;
};

extern RoomSession room;

RoomSession roomSessionNone();

// The world index a room slot is shown at: ours at kLocalPlayer, the one
// there at ours, the rest where they are. Its own inverse.
int roomIndexOfSlot(const RoomSession& r, int slot);

// The newest snapshot into the world: worldFromSnapshot, then our slot
// moved to kLocalPlayer with the body and the timers the game predicts
// kept (the first snapshot of a link places the body where the server has
// it), and our own bullets set aside for the shots shown at once.
void roomApplySnapshot(RoomSession& r, World& w, const RoomSnapshot& s);

// The others and the zombies as drawn at the view's time.
void roomApplyView(RoomSession& r, World& w, float dt);

// The teammate to follow while our fighter is down: the one followed if
// still up, else the first present and up; -1 when none or when we are up.
int roomWatchTarget(const RoomSession& r, const World& w);

// One event of the room: a roster entry names a slot; a wave's beginning
// ends the watching (and logs "[ROOM] wave N begins"); the end keeps the
// results and counts the run; a reward adds its HIP and kills to the
// account's progress at once, as a solo run's earnings are banked.
void roomOnEvent(const RoomEvent& e);

// Left by a lost link: the room has held our place for kRoomHoldSeconds
// already, and gives it up.
bool roomHoldOver(const RoomSession& r, uint32_t nowMs);
// Time to ask for our place again: left by a lost link within the hold,
// signed in on the line link (lineLive), and no ask waiting for its answer
// (or the last unanswered for kRoomRejoinEveryMs).
bool roomRejoinDue(const RoomSession& r, bool lineLive, uint32_t nowMs);

// The menu's "Вместе" (empty code), a typed code, or (solo) a room of one:
// asks the server.
void roomAsk(const char* code, uint32_t nowMs, bool solo = false);

// In a room with places for others: its players stand in for presence.
// A room of one (an online solo run) keeps presence as a solo run does, so
// the player still sees and is seen by everyone walking their own arena.
inline bool roomShared() { return room.active && room.size > 1; }

// How the menu's solo game ("Одному", "ИГРАТЬ") is played.
enum SoloKind {
    kSoloHere = 0,      // a run on this machine, as offline games always are
    kSoloRoom,          // a room of one: the server keeps the account's progress and vouches for the run
    kSoloPractice,      // the server keeps the progress, but this build has no rooms: a run here that earns nothing
};
int soloKind(bool online, int keeper, bool roomsBuilt);

// The game card's word for a practice run.
extern const char kPracticeNote[];

// Once a frame in every state: the lobby's answers (a ticket opens the
// link and starts the room's run; a refusal is kept for the menu), and
// while in a room the link, its snapshots and events, the lost link and
// asking for the place again.
void roomLobbyFrame(LoopState& s, uint32_t nowMs);

// One playing frame in a room: look, the predicted body, the input and the
// room's state, the shots shown at once moved on.
void roomPlayFrame(LoopState& s, const MoveInput& in, float mouseDx, float mouseDy, float dt, uint32_t nowMs);

// The local shot, throw or weapon switch of this frame, sent to the room.
// A bullet the local world just fired (the last in world.bullets) is kept
// for drawing only; a grenade the world just threw is left to the server.
void roomShot(const LoopState& s, Vec3 dir);
void roomThrow(const LoopState& s, Vec3 dir);
void roomWeapon(int weapon);
// The developer's F3, asked of the room's server (only a --dev one obeys).
void roomDevKillAll();

// Esc: the place given up, the link closed, the scene's boxes back; the
// room goes on without us.
void roomLeave();

// The HUD's lines: the link lost (quiet for over a second, or hung up).
bool roomLinkLost(uint32_t nowMs);
