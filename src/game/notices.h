// What the server tells a player, in the player's language: each code a
// server line may carry has its text here, made from the line's named
// fields; a code the game does not know shows the server's own words.
#pragma once

#include <string>

#include "core/records.h"
#include "net/protocol.h"

// The code of the words an operator typed: shown as written, never translated.
extern const char kOperatorCode[];

// The notice's text for the player in the language set now.
std::string noticeText(const ServerNotice& n);

// A chat line from the server as a notice (its msg the server's words).
ServerNotice chatNotice(const ChatMsg& m);
