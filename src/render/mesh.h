// The one loaded model: an OBJ file flattened into a plain triangle list
// and drawn in a single colour.
#pragma once

#include <vector>

// A component the file does not give stays 0.
struct Vertex {
    float px, py, pz;
    float nx, ny, nz;
    float tu, tv;
};
static_assert(sizeof(Vertex) == 32, "eight packed floats");

// Every three consecutive vertices form one triangle, in the file's winding.
struct Mesh {
    std::vector<Vertex> vertices;
    bool loaded = false;    // true only when vertices holds something
};

// The mesh shown in the world.
extern Mesh meshCube;

// Parses one OBJ file (faces triangulated); an empty mesh on any failure.
Mesh loadOBJ(const char* path);
// One triangle batch in colour (r, g, b), texturing off; nothing unless loaded.
void drawMesh(const Mesh& mesh, float r, float g, float b);
// meshCube where the world shows it: at (20, 1, 0), twice its size, orange.
void drawWorldMesh();
