/*
 * Turns a server notice into the text the player reads, in the language set now. noticeText tries,
 * in order: no code or the operator's code, which returns the server's text unchanged; the plain
 * table, whose untranslated texts are put through tr at lookup; then banned, muted, kicked and
 * no_such_player, which build their text from the notice's until, reason and name fields; any
 * other code falls back to the server's own text. chatNotice lets a chat line from the server take
 * the same path.
 */
#include "game/notices.h"

#include <cstdio>
#include <cstring>

#include "lang/lang.h"

const char kOperatorCode[] = "operator";

namespace {

// A code whose text takes no field.
struct PlainNotice {
    const char* code;
    const char* text;
};

// Searched front to back by exact string match, so the first entry with a code wins. The texts
// stay untranslated here and go through tr only when looked up, so a language change shows on the
// next lookup.
const PlainNotice kPlainNotices[] = {
    // Sign-in refusals.
    {"wrong_credentials", N_("Wrong username or password")},
    {"name_taken", N_("Username already taken")},
    {"register_failed", N_("Registration failed")},
    {"unavailable", N_("Service unavailable, try again later")},
    {"bad_name", N_("This username cannot be used: 1 to 32 characters, no spaces at its ends, nothing invisible")},
    {"name_reserved", N_("That name is reserved")},
    {"bad_password", N_("The password must not be empty")},
    {"signin_failed", N_("Sign-in failed, try again later")},
    {"server_error", N_("Server error")},
    {"server_busy", N_("Server busy, try again later")},
    {"already_signed_in", N_("Already signed in")},
    {"locked_out", N_("Too many failed sign-ins, try again later")},
    {"signins_busy", N_("Too many sign-ins at once, try again in a moment")},
    {"too_many_accounts", N_("Too many new accounts from this address, try again later")},
    // The server's words in the chat.
    {"chat_limit", N_("Too many messages: not delivered, slow down")},
    {"shutdown", N_("Server shutting down")},
    {"replaced", N_("Signed in from another place; this connection is closed")},
    {"not_allowed", N_("You are not allowed to do that")},
    {"report_taken", N_("Report received, thank you")},
    {"report_limit", N_("Too many reports, try again later")},
    {"bad_command", N_("Unknown command")},
    // The lobby's refusals: the reason is the code.
    {"full", N_("The room is full")},
    {"unknown", N_("No room with that code")},
    {"busy", N_("Server busy, try again later")},
    {kBadTicketCode, N_("The server sent an unusable room ticket")},
};

// Fills the one %s of an already translated format with a; snprintf cuts a longer result to 511
// characters.
std::string formatted(const char* format, const std::string& a) {
    char buf[512];
    snprintf(buf, sizeof buf, format, a.c_str());
    return buf;
}

// A moderator's reason, after the text it explains.
std::string withReason(const std::string& text, const std::string& reason) {
    // An empty reason adds nothing: a ban given without one reads just as the ban text.
    if (reason.empty()) return text;
    char buf[768];
    // The joining pattern is translated too, so its wording and punctuation follow the language;
    // the whole is cut to 767 characters.
    snprintf(buf, sizeof buf, tr("%s. Reason: %s"), text.c_str(), reason.c_str());
    return buf;
}

}  // namespace

std::string noticeText(const ServerNotice& n) {
    // Checked before the table, so operator words are never matched to a code or translated.
    if (n.code.empty() || n.code == kOperatorCode) return n.text;
    for (const PlainNotice& p : kPlainNotices)
        if (n.code == p.code) return tr(p.text);
    // An empty until means for good; any other until is shown exactly as the server sent it,
    // followed by UTC.
    if (n.code == "banned")
        return withReason(n.until.empty() ? std::string(tr("You are banned for good"))
                                          : formatted(tr("You are banned until %s UTC"), n.until),
                          n.reason);
    if (n.code == "muted")
        return withReason(n.until.empty() ? std::string(tr("You may not chat: muted for good"))
                                          : formatted(tr("You may not chat: muted until %s UTC"), n.until),
                          n.reason);
    if (n.code == "kicked") return withReason(tr("You were kicked from the server"), n.reason);
    // Without a name the generic text is used rather than a sentence with an empty name in it.
    if (n.code == "no_such_player")
        return n.name.empty() ? std::string(tr("No such player")) : formatted(tr("No player named %s"), n.name);
    return n.text;
}

// The chat line's msg fills the notice's text, so a chat line with an unknown or empty code shows
// the message itself.
ServerNotice chatNotice(const ChatMsg& m) { return ServerNotice{m.code, m.msg, m.reason, m.until, m.name}; }
