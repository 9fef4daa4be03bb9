// The GL 2.0 shader entry points, looked up at run time, and the one lit
// program of the world pass ("shaders/phong.vert" + "shaders/phong.frag").
#pragma once

#include <cstdint>

#include "platform/gl.h"

extern PFNGLCREATESHADERPROC glCreateShader;
extern PFNGLSHADERSOURCEPROC glShaderSource;
extern PFNGLCOMPILESHADERPROC glCompileShader;
extern PFNGLGETSHADERIVPROC glGetShaderiv;
extern PFNGLGETSHADERINFOLOGPROC glGetShaderInfoLog;
extern PFNGLCREATEPROGRAMPROC glCreateProgram;
extern PFNGLATTACHSHADERPROC glAttachShader;
extern PFNGLLINKPROGRAMPROC glLinkProgram;
extern PFNGLGETPROGRAMIVPROC glGetProgramiv;
extern PFNGLGETPROGRAMINFOLOGPROC glGetProgramInfoLog;
extern PFNGLUSEPROGRAMPROC glUseProgram;
extern PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation;
extern PFNGLUNIFORM1FPROC glUniform1f;
extern PFNGLUNIFORM1IPROC glUniform1i;
extern PFNGLUNIFORM3FPROC glUniform3f;
extern PFNGLDELETESHADERPROC glDeleteShader;
extern PFNGLDELETEPROGRAMPROC glDeleteProgram;

// Distance from the eye (world units) at which the lit program's fog hides
// everything in the sky's colour; sent to it as uFogDist.
const float kFogDistance = 80.0f;

// The lit program of the world pass; 0 while unavailable.
extern uint32_t shaderPhong;

using GlLookup = void* (*)(const char* name);

// Looks the seventeen up with the current context; true when all were found.
bool glextLoad();
// The same through any lookup (the platform's one in glextLoad).
bool glextLoadFrom(GlLookup lookup);
// All seventeen present: without them there is no shader path at all.
bool glextReady();

// One compiled stage (a failed compile is reported and still returned);
// 0 when the entry points are missing.
unsigned shaderCompile(unsigned type, const char* source);
// Compiles and links both stages; 0 when either fails (each failure is
// reported) or the entry points are missing.
unsigned shaderLoad(const char* vertexSource, const char* fragmentSource);
// Reads both files whole and builds the program; 0 when either file cannot
// be read or the entry points are missing.
unsigned shaderLoadFiles(const char* vertexPath, const char* fragmentPath);

// The world pass's uniform timeline, on shaderPhong. Each is a no-op while
// shaderPhong is 0, so the frame calls them unconditionally.
// Binds and sends the frame's uniforms: light, ambient, fog, texture unit 0,
// uUseTex 1, uTime = worldTime, uSway 0.
void shaderBegin(float worldTime);
// Binds again; the uniforms kept their values in the program.
void shaderOn();
// Back to fixed function (program 0).
void shaderOff();
// uSway: 1 only around the foliage blocks.
void shaderSway(float sway);
// uUseTex: 0 for the single-coloured mesh, 1 otherwise.
void shaderUseTex(float useTex);
