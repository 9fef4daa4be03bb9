# SDL's entry point wraps the game's main() on Windows.
target_link_libraries(brakvel PRIVATE SDL2::SDL2main)

# dist/brakvel-windows-x64.zip: one folder holding the game, its files and
# a short README; unpacked anywhere, it runs from there.
set(BRAKVEL_ZIP_ROOT ${CMAKE_BINARY_DIR}/zip)
set(BRAKVEL_ZIP_DIR ${BRAKVEL_ZIP_ROOT}/brakvel)
set(BRAKVEL_ZIP ${CMAKE_SOURCE_DIR}/dist/brakvel-windows-x64.zip)
# The message catalogs go beside the game, in locale\<lang>\LC_MESSAGES,
# where it looks for them as it does on Linux; with none built the game
# shows its texts in English.
set(BRAKVEL_ZIP_CATALOGS)
set(BRAKVEL_ZIP_NEEDS brakvel)
if(TARGET translations)
  set(BRAKVEL_ZIP_CATALOGS COMMAND ${CMAKE_COMMAND} -E copy_directory ${BRAKVEL_LOCALE_DIR} ${BRAKVEL_ZIP_DIR}/locale)
  list(APPEND BRAKVEL_ZIP_NEEDS translations)
endif()
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRAKVEL_ZIP_ROOT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRAKVEL_ZIP_DIR} ${CMAKE_SOURCE_DIR}/dist
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/assets ${BRAKVEL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brakvel> ${BRAKVEL_ZIP_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${BRAKVEL_ZIP_DIR}/
  ${BRAKVEL_ZIP_CATALOGS}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${BRAKVEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${BRAKVEL_ZIP_ROOT} ${CMAKE_COMMAND} -E tar cf ${BRAKVEL_ZIP} --format=zip brakvel
  DEPENDS ${BRAKVEL_ZIP_NEEDS}
  COMMENT "Packing ${BRAKVEL_ZIP}")
