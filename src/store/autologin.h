// The remembered sign-in: "autoLogin.dat", the name and the password
// sealed for this user account.
#pragma once

// Writes "autoLogin.dat": the name, then the password sealed for this user
// account as Base64. Nothing is written when sealing fails or the name
// could not be read back as one line.
void saveAutoLogin(const char* user, const char* password);

// Reads "autoLogin.dat" into two buffers of at least 33 bytes (each value
// stops at 32 bytes). True when both the name and the password are non-empty.
bool loadAutoLogin(char* user, char* pass);
