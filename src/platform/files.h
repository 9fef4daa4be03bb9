// Writing files so that a crash or a full disk never leaves half of one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// fopen for a UTF-8 path, whatever the system's own file name encoding.
FILE* openFile(const char* path, const char* mode);

// Something (a file or a directory) is there.
bool pathExists(const char* path);

// Makes dir the working directory.
bool enterDir(const char* dir);

// Writes every byte to fd, resuming after partial writes and signals.
bool writeAllBytes(int fd, const void* data, size_t len);

// Replaces path with content: written to a private temporary file beside it,
// flushed to the disk and renamed over it, so a crash leaves the old file or
// the new one. The file has mode from the start (an older file's looser
// mode goes with it), and a link in its place is replaced, never followed.
bool replaceFileWhole(const char* path, const std::string& content, unsigned mode);

// The game's directory in the user's configuration base
// ($XDG_CONFIG_HOME/brakvel, else ~/.config/brakvel). With create it is made
// if missing and closed up to its owner; false when there is no home to put
// it in, or it cannot be made private.
bool gameConfigDir(std::string& dir, bool create);

// Where the game's own read-only files were found.
enum DataDirSource { kDataInWorkingDir, kDataBesideExe, kDataInShare, kDataNotFound };

// The directory holding the game's files: the first to hold any of probes
// (relative paths such as "scenes/farm.json"; each file is optional to the
// game, so one is enough) among the working directory (a staged run, a
// test's scratch directory), exeDir (ends in '/', as SDL_GetBasePath gives
// it) and exeDir's ../share/<name>, the installed layout (made absolute).
// dir is "" for the working directory, else ends in '/'.
DataDirSource gameDataDir(const char* exeDir, const char* name, const char* const* probes, int probeCount,
                          std::string& dir);

// The game's directory in the user's data base ($XDG_DATA_HOME/<name>, else
// ~/.local/share/<name>), for what it writes when run from elsewhere than
// its files. With create it is made if missing and closed up to its owner.
bool gameUserDataDir(const char* name, std::string& dir, bool create);
