/*
 * Forwards GL entry-point lookups to SDL, answering null for a null name.
 */
#include "platform/glproc.h"

#include <SDL.h>

void* glProcAddress(const char* name) {
    if (!name) return nullptr;
    return SDL_GL_GetProcAddress(name);
}
