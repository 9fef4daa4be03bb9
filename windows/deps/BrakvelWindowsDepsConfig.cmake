# Imported targets of the Windows libraries; the list is at the top of
# windows/deps/CMakeLists.txt.
include(CMakeFindDependencyMacro)
get_filename_component(_windeps_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# SDL2 installed beside us; named outright so no other SDL2 can answer.
if(NOT SDL2_DIR)
  set(SDL2_DIR "${_windeps_prefix}/lib/cmake/SDL2")
endif()
find_dependency(SDL2 CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/BrakvelWindowsDepsTargets.cmake")
unset(_windeps_prefix)
