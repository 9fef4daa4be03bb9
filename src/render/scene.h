// The scene file: one object per line, keys found by plain text search.
#pragma once

#include <cstdio>

// Replaces the box table with the file's objects (at most 63). A file that
// cannot be opened leaves the table as it is, silently.
void loadScene(const char* path);

// The same from an open stream, which stays open; the number of objects read.
int loadSceneFromFile(FILE* f);
