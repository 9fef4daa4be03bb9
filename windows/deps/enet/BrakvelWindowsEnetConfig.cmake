# WinDeps::enet, listed at the top of windows/deps/enet/CMakeLists.txt.
include("${CMAKE_CURRENT_LIST_DIR}/BrakvelWindowsEnetTargets.cmake")
