// The one translation unit that holds tinyobjloader's implementation, as
// Debian's libtinyobjloader does on Linux.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
