// Signing in: the form goes to the game server when one is connected, else
// to the local database; a success remembers the sign-in and opens the menu.
// Also the session's life online: the server field, and signing in again
// after a lost connection.
#pragma once

#include <cstdint>
#include <vector>

#include "game/world.h"
#include "ui/screens.h"

// The longest a sign-in waits for the start-up connection attempts before it
// is decided offline, and for the server's answer before it gives up.
const uint32_t kSignInConnectWaitMs = 3000;
const uint32_t kSignInAnswerMs = 10000;

// Once at start-up: the server to dial and the text of the "Сервер" field.
// envText (BRAKVEL_SERVER, may be null) comes first, then the player's
// remembered choice, then the default host with its fall-back.
void serverStartUp(const char* envText);

// The player has edited the "Сервер" field: a new, well-formed address is
// remembered and dialled; a malformed one is reported under the form. True
// when the field now names the server in use.
bool serverFieldApply();

// Acts on the sign-in form (loginUser, loginPass, loginIsRegister): while the
// connection attempts run it waits for them (at most kSignInConnectWaitMs),
// then sends the form to the server when connected, else decides against
// the local database. Reports through loginMsg and gameState.
void loginSubmit(uint32_t now);

// loginSubmit for the remembered sign-in (autoLogin.dat) at start-up. Its
// password goes only to the server the field names; when a stand-in for
// the default host answered instead, it is decided offline.
void loginSubmitRemembered(uint32_t now);

// Once a frame on the sign-in screen while a request waits: takes the
// server's answer when it has come, then the account's progress; gives up
// with a message after kSignInAnswerMs or when the connection drops.
void loginPoll(uint32_t now);

// The local-database path of loginSubmit, used when no server is connected.
// The check runs on the database thread; the form waits ("Подключение...")
// until its follow-up has run (dbWorkerPoll).
void loginSubmitOffline();

// What every successful sign-in does once the account's progress is in:
// remember the credentials, take the name as the signed-in account
// (net.username), open the main menu.
void loginSucceeded(const char* user, const char* pass);

// Once a frame after an online sign-in: notices a lost connection (figures
// removed, session.lost), and on a new connection signs in again with this
// session's credentials and rejoins; a connection to any server but the one
// that accepted them is hung up instead.
void sessionFrame(LoopState& s, uint32_t now);

// Signed in online, and the server has this player in the game now.
bool sessionLive();

// Once a frame: on the sign-in screen the connected server is asked once
// per connection for the servers it knows of (before signing in too), and
// each listed one's round trip is measured off the frame as the list comes.
void serverListFrame(uint32_t now);

// The servers the "Сервер" field offers now; the texts hold until the next
// serverListFrame.
std::vector<ServerListRow> serverListRows();

// Ends the measuring at shutdown.
void serverListStop();
