#include "render/mesh.h"

#include <tiny_obj_loader.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/gl.h"

Mesh meshCube;

// The loader ends its messages with line feeds; the console line has its own.
static std::string oneLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

static Mesh failed(const std::string& why) {
    fprintf(stderr, "[OBJ] Error: %s\n", oneLine(why).c_str());
    return Mesh();
}

// The loader accepts faces whose indices point past the arrays it read (it
// only warns), so every index is checked before it is followed. -1 is the
// loader's "none" for a normal or texture coordinate; anything else outside
// the arrays is a broken file.
static bool inRange(int index, size_t count) {
    return index >= 0 && static_cast<size_t>(index) < count;
}

static bool cornerOk(const tinyobj::index_t& ix, size_t positions, size_t normals, size_t texcoords) {
    return inRange(ix.vertex_index, positions) && (ix.normal_index == -1 || inRange(ix.normal_index, normals)) &&
           (ix.texcoord_index == -1 || inRange(ix.texcoord_index, texcoords));
}

// False when a face refers to something the file does not have.
static bool flatten(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes, Mesh& mesh) {
    const size_t positions = attrib.vertices.size() / 3;
    const size_t normals = attrib.normals.size() / 3;
    const size_t texcoords = attrib.texcoords.size() / 2;
    for (const tinyobj::shape_t& shape : shapes) {
        for (const tinyobj::index_t& ix : shape.mesh.indices) {
            if (!cornerOk(ix, positions, normals, texcoords)) return false;
            Vertex v = {};
            v.px = attrib.vertices[3 * ix.vertex_index + 0];
            v.py = attrib.vertices[3 * ix.vertex_index + 1];
            v.pz = attrib.vertices[3 * ix.vertex_index + 2];
            if (ix.normal_index >= 0) {
                v.nx = attrib.normals[3 * ix.normal_index + 0];
                v.ny = attrib.normals[3 * ix.normal_index + 1];
                v.nz = attrib.normals[3 * ix.normal_index + 2];
            }
            if (ix.texcoord_index >= 0) {
                v.tu = attrib.texcoords[2 * ix.texcoord_index + 0];
                v.tv = attrib.texcoords[2 * ix.texcoord_index + 1];
            }
            mesh.vertices.push_back(v);
        }
    }
    return true;
}

// The loader's "vw" skin-weight extension converts a joint number to int
// unchecked, so a huge one is undefined behaviour inside the parser. No
// skin is ever drawn: such lines become comments, the line count kept for
// the loader's messages. A line starts after any blanks, as the loader
// reads it, and ends at '\n' or '\r'.
static void dropSkinWeights(std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t p = text.find_first_not_of(" \t", at);
        if (p != std::string::npos && p + 2 < text.size() && text[p] == 'v' && text[p + 1] == 'w' &&
            (text[p + 2] == ' ' || text[p + 2] == '\t'))
            text[p] = '#';
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

Mesh loadOBJ(const char* path) {
    if (!path) return failed("no file name");
    try {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        // Read whole first, as the loader would read it, so that it can be
        // cleaned before parsing; materials still resolve from the working
        // directory as with the loader's own file opening.
        std::ifstream file(path);
        if (!file) return failed(std::string("Cannot open file [") + path + "]");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        dropSkinWeights(text);
        std::istringstream in(text);
        tinyobj::MaterialFileReader materialsBeside("");
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &materialsBeside, true, true))
            return failed(err.empty() ? std::string("cannot read ") + path : err);
        // A broken quad is dropped by the triangulation with only a warning;
        // it is as broken as a triangle that reaches past the arrays.
        Mesh mesh;
        if (warn.find("out of bounds") != std::string::npos || !flatten(attrib, shapes, mesh))
            return failed(std::string(path) + ": a face refers to a missing vertex, normal or texture coordinate");
        mesh.loaded = !mesh.vertices.empty();
        printf("[OBJ] Loaded %s — %d triangles\n", path, static_cast<int>(mesh.vertices.size() / 3));
        return mesh;
    } catch (const std::exception& e) {
        return failed(std::string(path) + ": " + e.what());
    }
}

void drawMesh(const Mesh& mesh, float r, float g, float b) {
    if (!mesh.loaded) return;
    glDisable(GL_TEXTURE_2D);
    glColor3f(r, g, b);
    glBegin(GL_TRIANGLES);
    for (const Vertex& v : mesh.vertices) {
        glNormal3f(v.nx, v.ny, v.nz);
        glTexCoord2f(v.tu, v.tv);
        glVertex3f(v.px, v.py, v.pz);
    }
    glEnd();
    glEnable(GL_TEXTURE_2D);
}

void drawWorldMesh() {
    glPushMatrix();
    glTranslatef(20, 1, 0);
    glScalef(2, 2, 2);
    drawMesh(meshCube, 1.0f, 0.5f, 0.2f);
    glPopMatrix();
}
