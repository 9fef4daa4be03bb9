// The OpenGL 1.1 interface the renderer is written against. Later GL entry
// points are looked up at run time, never linked.
#pragma once

#include <SDL_opengl.h>
