// The server's side of the wire format. Incoming lines are parsed with a
// real JSON parser; outgoing lines are compact JSON with "type" first and
// no blanks, the exact shape the game's field search reads.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"

struct PlayerPos {
    double x, y, z, ry;
};

struct PlayerEntry {
    std::string name;
    PlayerPos pos;
};

// One parsed client message. Fields are filled only when present with the
// right JSON type; the flags say which were.
struct ClientMsg {
    std::string type;
    bool hasCredentials;       // username and password both strings
    std::string username;
    std::string password;
    bool hasPos;               // x, y, z, ry all finite numbers
    PlayerPos pos;
    bool hasMsg;               // msg a string
    std::string msg;
    std::string code;          // a room's code, empty when none or not a string
    bool solo;                 // room_join: a room of one (true only as JSON true)
    std::string item;          // buy: the good's wire name, empty when none or not a string
};

struct RoomEntry {
    std::string code;
    int players, size, wave;
};

// One server of the network as the game's server list shows it.
struct ListedServer {
    std::string name;
    std::string address;   // as the game's "Сервер" field takes it: host:port, or tls://host:port
    bool tls;
    int players, rooms, roomSize;
};

// The codes of the lines a player reads, beside their text: the game shows
// its own words for each, in the player's language, and the text as it is
// for a code it does not know. Sign-in refusals first.
const char kCodeWrongCredentials[] = "wrong_credentials";
const char kCodeNameTaken[] = "name_taken";
const char kCodeRegisterFailed[] = "register_failed";
const char kCodeUnavailable[] = "unavailable";
const char kCodeBadName[] = "bad_name";
const char kCodeNameReserved[] = "name_reserved";
const char kCodeBadPassword[] = "bad_password";
const char kCodeSignInFailed[] = "signin_failed";
const char kCodeServerError[] = "server_error";
const char kCodeServerBusy[] = "server_busy";
const char kCodeAlreadySignedIn[] = "already_signed_in";
const char kCodeLockedOut[] = "locked_out";
const char kCodeSignInsBusy[] = "signins_busy";
const char kCodeTooManyAccounts[] = "too_many_accounts";
// The server's own chat lines.
const char kCodeChatLimit[] = "chat_limit";
const char kCodeShutdown[] = "shutdown";
const char kCodeReplaced[] = "replaced";
// Moderation: what a moderator or the operator did, and the answers to a
// player's chat commands. "operator" is the operator's own words, shown as
// they are.
const char kCodeBanned[] = "banned";
const char kCodeKicked[] = "kicked";
const char kCodeMuted[] = "muted";
const char kCodeNotAllowed[] = "not_allowed";
const char kCodeReportTaken[] = "report_taken";
const char kCodeReportLimit[] = "report_limit";
const char kCodeNoSuchPlayer[] = "no_such_player";
const char kCodeBadCommand[] = "bad_command";
const char kCodeOperator[] = "operator";

// A notice's named fields, each left off the line when empty: a
// moderator's reason, a time "YYYY-MM-DD HH:MM" UTC, an account's name.
struct NoticeFields {
    std::string reason, until, name;
};

// False for anything that is not a JSON object with a string "type" and an
// object "data".
bool parseClientLine(const std::string& line, ClientMsg& out);

// The lines, without their line feed.
std::string lineResult(const char* type, bool ok, const std::string& message);
// A refused sign-in: its code and text, and the fields its text names.
std::string lineRefused(const char* type, const char* code, const std::string& message,
                        const NoticeFields& fields = {});
std::string linePlayer(const char* type, const std::string& name, const PlayerPos& pos);
std::string linePlayerLeft(const std::string& name);
std::string lineChat(const std::string& name, const std::string& msg);
// The server's own chat line to a player (from kServerSpeaker): its code
// and text, and the fields its text names.
std::string lineNotice(const char* code, const std::string& msg, const NoticeFields& fields = {});
// The session ends and must not come back by itself: reason "replaced"
// when the account signed in on another connection.
std::string lineSignedOut(const char* reason);
std::string linePlayersList(const std::vector<PlayerEntry>& players);
// The lobby's answers: a ticket to a room's UDP port, a refusal (reason
// "full", "unknown" or "busy", with the player's text), the open rooms.
std::string lineRoomTicket(const std::string& code, const std::string& token, int port, int size, int slot);
std::string lineRoomRefused(const char* reason, const char* message);
std::string lineRoomList(const std::vector<RoomEntry>& rooms);
// The account's progress as the store keeps it: the game's truth.
std::string lineProgress(const Progress& p);
// A buy's answer; reason "done", "not_enough", "owned", "unavailable",
// "busy" or "bad_item".
std::string lineBuyResult(bool ok, const std::string& item, const char* reason);
// The servers a player may pick, this one included.
std::string lineServerList(const std::vector<ListedServer>& servers);
