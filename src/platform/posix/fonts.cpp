#include "platform/fonts.h"

// Liberation Sans has the same metrics as Arial and carries Cyrillic.
const char* platformFontBody() { return "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"; }
const char* platformFontTitle() { return "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"; }
