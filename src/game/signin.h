// Signing in: the form goes to the game server when one is connected, else
// to the local database; a success remembers the sign-in and opens the menu.
#pragma once

// Acts on the sign-in form (loginUser, loginPass, loginIsRegister): sends it
// to the server when connected, else decides against the local database.
// Reports through loginMsg and gameState.
void loginSubmit();

// Once a frame on the sign-in screen while a request waits: takes the
// server's answer when it has come, then the account's progress.
void loginPoll();

// The local-database path of loginSubmit, used when no server is connected.
// The check runs on the database thread; the form waits ("Подключение...")
// until its follow-up has run (dbWorkerPoll).
void loginSubmitOffline();

// What every successful sign-in does once the account's progress is in:
// remember the credentials, take the name as the signed-in account
// (net.username), open the main menu.
void loginSucceeded(const char* user, const char* pass);
