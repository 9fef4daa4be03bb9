#include "net/protocol.h"

#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace {

std::string quoted(const char* text) {
    return jsonEscape(text ? std::string(text) : std::string());
}

std::string credentials(const char* type, const char* user, const char* password) {
    return std::string("{\"type\":\"") + type + "\",\"data\":{\"username\":\"" + quoted(user) +
           "\",\"password\":\"" + quoted(password) + "\"}}";
}

}  // namespace

std::string jsonEscape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string msgRegister(const char* user, const char* password) {
    return credentials("register", user, password);
}

std::string msgLogin(const char* user, const char* password) {
    return credentials("login", user, password);
}

std::string msgJoinGame(const char* user) {
    return "{\"type\":\"join_game\",\"data\":{\"username\":\"" + quoted(user) + "\"}}";
}

std::string msgChat(const char* text) {
    return "{\"type\":\"chat\",\"data\":{\"msg\":\"" + quoted(text) + "\"}}";
}

std::string msgMove(float x, float y, float z, float ry) {
    // The longest float in "%.2f" is 43 characters; four of them and the
    // fixed text stay well inside 256.
    char buf[256];
    snprintf(buf, sizeof buf, "{\"type\":\"move\",\"data\":{\"x\":%.2f,\"y\":%.2f,\"z\":%.2f,\"ry\":%.2f}}",
             x, y, z, ry);
    return buf;
}

std::string jsonGet(const std::string& text, const std::string& key) {
    std::string pattern = "\"" + key + "\":";
    size_t p = text.find(pattern);
    if (p == std::string::npos) return std::string();
    p += pattern.size();
    while (p < text.size() && text[p] == ' ') p++;
    if (p < text.size() && text[p] == '"') {
        p++;
        size_t end = text.find('"', p);
        if (end == std::string::npos) end = text.size();
        return text.substr(p, end - p);
    }
    size_t end = text.find_first_of(",}", p);
    if (end == std::string::npos) end = text.size();
    while (end > p && (text[end - 1] == ' ' || text[end - 1] == '\r')) end--;
    return text.substr(p, end - p);
}

float jsonFloat(const std::string& text, const std::string& key) {
    std::string v = jsonGet(text, key);
    if (v.empty()) return 0;
    return static_cast<float>(atof(v.c_str()));
}

NetPlayer netPlayerFrom(const std::string& text) {
    NetPlayer p = {};
    copyText(p.username, sizeof p.username, jsonGet(text, "username").c_str());
    p.x = jsonFloat(text, "x");
    p.y = jsonFloat(text, "y");
    p.z = jsonFloat(text, "z");
    p.ry = jsonFloat(text, "ry");
    return p;
}

std::vector<NetPlayer> jsonPlayers(const std::string& line) {
    std::vector<NetPlayer> out;
    static const std::string kOpen = "\"players\":[";
    size_t p = line.find(kOpen);
    if (p == std::string::npos) return out;
    p += kOpen.size();
    while (p < line.size() && line[p] != ']') {
        if (line[p] != '{') {
            p++;
            continue;
        }
        size_t close = line.find('}', p);
        if (close == std::string::npos) break;
        out.push_back(netPlayerFrom(line.substr(p, close - p + 1)));
        p = close + 1;
    }
    return out;
}
