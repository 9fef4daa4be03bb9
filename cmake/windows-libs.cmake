# The Windows game's libraries, from the prefix scripts/windows-deps.sh
# fills (passed as CMAKE_PREFIX_PATH): SDL2, Dear ImGui with its SDL2 and
# OpenGL2 back-ends, Lua, SQLite and tinyobjloader, all static, so the .exe
# needs no DLL beside it. Accounts use Windows' own CNG and DPAPI.
find_package(SDL2 CONFIG REQUIRED)
find_package(BrakvelWindowsDeps CONFIG REQUIRED)

set(BRAKVEL_LIBS WinDeps::imgui WinDeps::lua WinDeps::tinyobjloader WinDeps::sqlite3 SDL2::SDL2-static
  opengl32 ws2_32 bcrypt crypt32)

# One self-contained executable: the C++ and thread runtimes linked in too.
add_link_options(-static -static-libgcc -static-libstdc++)
