# The fuzz targets, found rather than listed: every fuzz/fuzz_<name>.cpp is
# one, so a new target is a new file (and its seeds in fuzz/corpus/, which
# the seed replay requires). fuzz/CMakeLists.txt builds them for libFuzzer,
# tests/CMakeLists.txt replays their seeds, and `make fuzz` runs the same
# files. A target named fuzz_server_* feeds the game server and links the
# server's code; the others link the game's.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
set(FUZZ_TARGETS)
set(FUZZ_SERVER_TARGETS)
foreach(source ${FUZZ_SOURCES})
  get_filename_component(target ${source} NAME_WE)
  list(APPEND FUZZ_TARGETS ${target})
  if(target MATCHES "^fuzz_server_")
    list(APPEND FUZZ_SERVER_TARGETS ${target})
  endif()
endforeach()
