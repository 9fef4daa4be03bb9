// The scene file: one object per line, keys found by plain text search.
#pragma once

#include <cstdio>

#include "core/records.h"

// The loader leaves the last entry of the 64-box table free.
const int kMaxSceneBoxes = kMaxBoxes - 1;

// Replaces the box table (of kMaxBoxes entries) and its count with the
// file's objects, at most kMaxSceneBoxes. A file that cannot be opened
// leaves the table as it is, silently.
void loadScene(const char* path, Box* table, int& count);

// The same from an open stream, which stays open; the number of objects read.
int loadSceneFromFile(FILE* f, Box* table, int& count);
