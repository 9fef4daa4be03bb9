// The sign-in decision and the remembered credentials ("autoLogin.dat").
#pragma once

// Name of the account signed in on this machine (first 63 bytes of the
// form's name); empty until a sign-in succeeds. Inventory counts go to it.
extern char signedInUser[64];

// Acts on the sign-in form (loginUser, loginPass, loginIsRegister) and
// reports through loginMsg and gameState.
void loginSubmit();

// The local-database path of loginSubmit, used when no server is connected.
void loginSubmitOffline();

// What every successful sign-in does: remember the credentials, take the
// name as the signed-in account, open the main menu.
void loginSucceeded();

// Writes "autoLogin.dat": the name, then the password sealed for this user
// account as Base64. Nothing is written when sealing fails or the name
// could not be read back as one line.
void saveAutoLogin(const char* user, const char* password);

// Reads "autoLogin.dat" into two buffers of at least 33 bytes (each value
// stops at 32 bytes). True when both the name and the password are non-empty.
bool loadAutoLogin(char* user, char* pass);
