// Where the UI's two typefaces live on this system. Paths are UTF-8; a
// missing file is the caller's to fall back from.
#pragma once

const char* platformFontBody();
const char* platformFontTitle();
