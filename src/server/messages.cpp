/*
 * Turns protocol lines into ClientMsg values and builds every outgoing line. parseClientLine
 * parses without exceptions and needs an object with a string "type" and an object "data". It then
 * reads each known field and raises a flag only when the field has the right JSON type. Each line
 * function fills an ordered data object, wraps it with envelope and hands it to dumpLine, so every
 * outgoing line has one shape, for example
 * {"type":"chat_msg","data":{"username":"p1","msg":"hi"}}. putFields adds the optional fields that
 * refusals and notices share.
 */
#include "server/messages.h"

#include <cfloat>
#include <cmath>

#include <nlohmann/json.hpp>

#include "server/names.h"

namespace {

// Insertion order is kept, so "type" comes before "data" as in every line
// of the protocol.
typedef nlohmann::ordered_json Out;

std::string dumpLine(const Out& j) {
    // Replace rather than throw on bad UTF-8; parsed input never has any.
    return j.dump(-1, ' ', false, Out::error_handler_t::replace);
}

Out envelope(const char* type, Out data) {
    Out j = Out::object();
    j["type"] = type;
    j["data"] = std::move(data);
    return j;
}

// Shared by linePlayer and linePlayersList, so a single player and each entry of the list carry
// the same five keys in the same order.
Out playerObject(const std::string& name, const PlayerPos& p) {
    Out o = Out::object();
    o["username"] = name;
    o["x"] = p.x;
    o["y"] = p.y;
    o["z"] = p.z;
    o["ry"] = p.ry;
    return o;
}

// Clients keep positions as 32-bit floats.
bool readCoord(const nlohmann::json& data, const char* key, double& out) {
    // Any JSON number passes, integer or not; NaN, infinities and values past FLT_MAX such as 1e39
    // fail. out is written before that check, so a failed coordinate may still leave its value
    // behind.
    auto it = data.find(key);
    if (it == data.end() || !it->is_number()) return false;
    out = it->get<double>();
    return std::isfinite(out) && std::fabs(out) <= FLT_MAX;
}

bool readString(const nlohmann::json& data, const char* key, std::string& out) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

bool parseClientLine(const std::string& line, ClientMsg& out) {
    // Reset first, so every flag is false and every string empty when parsing fails or a field is
    // absent.
    out = ClientMsg();
    // The null callback and false make a syntax error give a discarded value instead of an
    // exception.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    auto type = j.find("type");
    auto data = j.find("data");
    if (type == j.end() || !type->is_string() || data == j.end() || !data->is_object()) return false;
    out.type = type->get<std::string>();
    // The && stops at a missing username, so the password is then not read and stays empty.
    out.hasCredentials = readString(*data, "username", out.username) &&
                         readString(*data, "password", out.password);
    // Stops at the first bad coordinate; those before it are already written, so only hasPos tells
    // whether pos is usable.
    out.hasPos = readCoord(*data, "x", out.pos.x) && readCoord(*data, "y", out.pos.y) &&
                 readCoord(*data, "z", out.pos.z) && readCoord(*data, "ry", out.pos.ry);
    out.hasMsg = readString(*data, "msg", out.msg);
    readString(*data, "code", out.code);
    // Only a JSON true counts: "true" as a string, 1 or a missing key all give false.
    auto flag = [&](const char* key) {
        auto it = data->find(key);
        return it != data->end() && it->is_boolean() && it->get<bool>();
    };
    out.solo = flag("solo");
    readString(*data, "item", out.item);
    // An object with only a type still succeeds; the flags and the empty strings tell which fields
    // came.
    return true;
}

std::string lineResult(const char* type, bool ok, const std::string& message) {
    Out data = Out::object();
    data["ok"] = ok;
    data["message"] = message;
    return dumpLine(envelope(type, std::move(data)));
}

namespace {

void putFields(Out& data, const NoticeFields& f) {
    if (!f.reason.empty()) data["reason"] = f.reason;
    if (!f.until.empty()) data["until"] = f.until;
    if (!f.name.empty()) data["name"] = f.name;
}

}  // namespace

// ok is always false here; the data keys come out as ok, code, message, then any non-empty notice
// fields.
std::string lineRefused(const char* type, const char* code, const std::string& message, const NoticeFields& fields) {
    Out data = Out::object();
    data["ok"] = false;
    data["code"] = code;
    data["message"] = message;
    putFields(data, fields);
    return dumpLine(envelope(type, std::move(data)));
}

// Sent as a chat_msg from kServerSpeaker, so it arrives like a chat line, but it carries a code
// that a player's lineChat never has.
std::string lineNotice(const char* code, const std::string& msg, const NoticeFields& fields) {
    Out data = Out::object();
    data["username"] = kServerSpeaker;
    data["code"] = code;
    data["msg"] = msg;
    putFields(data, fields);
    return dumpLine(envelope("chat_msg", std::move(data)));
}

std::string linePlayer(const char* type, const std::string& name, const PlayerPos& pos) {
    return dumpLine(envelope(type, playerObject(name, pos)));
}

std::string linePlayerLeft(const std::string& name) {
    Out data = Out::object();
    data["username"] = name;
    return dumpLine(envelope("player_left", std::move(data)));
}

std::string lineChat(const std::string& name, const std::string& msg) {
    Out data = Out::object();
    data["username"] = name;
    data["msg"] = msg;
    return dumpLine(envelope("chat_msg", std::move(data)));
}

std::string lineSignedOut(const char* reason) {
    Out data = Out::object();
    data["reason"] = reason;
    return dumpLine(envelope("signed_out", std::move(data)));
}

// An empty vector gives "players":[], not a missing key.
std::string linePlayersList(const std::vector<PlayerEntry>& players) {
    Out list = Out::array();
    for (const PlayerEntry& p : players) list.push_back(playerObject(p.name, p.pos));
    Out data = Out::object();
    data["players"] = std::move(list);
    return dumpLine(envelope("players_list", std::move(data)));
}

std::string lineRoomTicket(const std::string& code, const std::string& token, int port, int size, int slot) {
    Out data = Out::object();
    data["code"] = code;
    data["token"] = token;
    data["port"] = port;
    data["size"] = size;
    data["slot"] = slot;
    return dumpLine(envelope("room_ticket", std::move(data)));
}

std::string lineRoomRefused(const char* reason, const char* message) {
    Out data = Out::object();
    data["reason"] = reason;
    data["message"] = message;
    return dumpLine(envelope("room_refused", std::move(data)));
}

std::string lineRoomList(const std::vector<RoomEntry>& rooms) {
    Out list = Out::array();
    for (const RoomEntry& r : rooms) {
        Out o = Out::object();
        o["code"] = r.code;
        o["players"] = r.players;
        o["size"] = r.size;
        o["wave"] = r.wave;
        list.push_back(std::move(o));
    }
    Out data = Out::object();
    data["rooms"] = std::move(list);
    return dumpLine(envelope("room_list", std::move(data)));
}

// The wire keys differ from the struct's: hasAK becomes "ak", runsPlayed "runs" and runsWon "won".
std::string lineProgress(const Progress& p) {
    Out data = Out::object();
    data["hips"] = p.hips;
    data["ak"] = p.hasAK;
    data["armor"] = p.hasArmor;
    data["kills"] = p.kills;
    data["best_wave"] = p.bestWave;
    data["runs"] = p.runsPlayed;
    data["won"] = p.runsWon;
    return dumpLine(envelope("progress", std::move(data)));
}

std::string lineBuyResult(bool ok, const std::string& item, const char* reason) {
    Out data = Out::object();
    data["ok"] = ok;
    data["item"] = item;
    data["reason"] = reason;
    return dumpLine(envelope("buy_result", std::move(data)));
}

std::string lineServerList(const std::vector<ListedServer>& servers) {
    Out list = Out::array();
    for (const ListedServer& e : servers) {
        Out o = Out::object();
        o["name"] = e.name;
        o["address"] = e.address;
        o["tls"] = e.tls;
        o["players"] = e.players;
        o["rooms"] = e.rooms;
        o["room_size"] = e.roomSize;
        list.push_back(std::move(o));
    }
    Out data = Out::object();
    data["servers"] = std::move(list);
    return dumpLine(envelope("server_list", std::move(data)));
}

