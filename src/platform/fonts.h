// Where the UI's two typefaces live on this system: Liberation Sans has the
// same metrics as Arial and carries Cyrillic.
#pragma once

#define PLATFORM_FONT_BODY "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
#define PLATFORM_FONT_TITLE "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"
