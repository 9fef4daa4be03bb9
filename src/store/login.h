// The sign-in decision and the remembered credentials ("autoLogin.dat").
#pragma once

// Acts on the sign-in form (loginUser, loginPass, loginIsRegister): sends it
// to the server when connected, else decides against the local database.
// Reports through loginMsg and gameState.
void loginSubmit();

// Once a frame on the sign-in screen while a request waits: takes the
// server's answer when it has come.
void loginPoll();

// The local-database path of loginSubmit, used when no server is connected.
void loginSubmitOffline();

// What every successful sign-in does: remember the credentials, take the
// name as the signed-in account (net.username), open the main menu.
void loginSucceeded();

// Writes "autoLogin.dat": the name, then the password sealed for this user
// account as Base64. Nothing is written when sealing fails or the name
// could not be read back as one line.
void saveAutoLogin(const char* user, const char* password);

// Reads "autoLogin.dat" into two buffers of at least 33 bytes (each value
// stops at 32 bytes). True when both the name and the password are non-empty.
bool loadAutoLogin(char* user, char* pass);
