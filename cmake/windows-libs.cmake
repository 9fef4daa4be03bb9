# The Windows game's libraries, from the prefix scripts/windows-deps.sh
# fills (passed as CMAKE_PREFIX_PATH): SDL2, Dear ImGui with its SDL2 and
# OpenGL2 back-ends, Lua, SQLite, tinyobjloader and ENet, all static, so the
# .exe needs no DLL beside it. Accounts use Windows' own CNG and DPAPI.
find_package(SDL2 CONFIG REQUIRED)
find_package(BrakvelWindowsDeps CONFIG REQUIRED)
# ENet is the prefix's second part: the script leaves it out, and says so,
# when Debian's enet source cannot be fetched. The rest still builds.
find_package(BrakvelWindowsEnet CONFIG)
set(BRAKVEL_WINDOWS_ENET ${BrakvelWindowsEnet_FOUND})
if(NOT BRAKVEL_WINDOWS_ENET)
  message(WARNING "No ENet in ${BRAKVEL_WINDOWS_DEPS}: the Windows game is built without it. "
    "Run scripts/windows-deps.sh again once Debian's enet source can be fetched.")
endif()

set(BRAKVEL_LIBS WinDeps::imgui WinDeps::lua WinDeps::tinyobjloader WinDeps::sqlite3 SDL2::SDL2-static
  opengl32 ws2_32 bcrypt crypt32 secur32)
if(BRAKVEL_WINDOWS_ENET)
  list(APPEND BRAKVEL_LIBS WinDeps::enet)
endif()

# One self-contained executable: the C++ and thread runtimes linked in too.
add_link_options(-static -static-libgcc -static-libstdc++)

# Tests and test discovery run the .exe files under Debian's Wine.
find_program(WINE_LOADER wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(BRAKVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/tests/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_BINARY_DIR}/wine-run.sh)
