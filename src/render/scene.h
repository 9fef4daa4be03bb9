// The scene file: one object per line, keys found by plain text search.
#pragma once

// Replaces the box table with the file's objects (at most 63). A file that
// cannot be opened leaves the table as it is, silently.
void loadScene(const char* path);
