# The player's languages: gettext's catalogs, compiled from po/<lang>.po by
# msgfmt into ${BRAKVEL_LOCALE_DIR}/<lang>/LC_MESSAGES/brakvel.mo (the game
# finds them beside itself, as it finds its other files), and `pot`, which
# extracts the marked texts into po/brakvel.pot and merges each .po with it.
set(BRAKVEL_LANGUAGES en ru)
set(BRAKVEL_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
set(BRAKVEL_PO_DIR ${CMAKE_SOURCE_DIR}/po)
# The texts are marked in these layers; tr() and trPlural() look them up,
# N_() marks a table's entry for a later tr().
set(BRAKVEL_I18N_SOURCE_GLOBS src/ui/*.cpp src/ui/*.h src/game/*.cpp src/game/*.h src/store/*.cpp src/lang/*.h)
set(BRAKVEL_XGETTEXT_FLAGS --language=C++ --from-code=UTF-8 --keyword=tr --keyword=trPlural:1,2 --keyword=N_
  --add-comments=TRANSLATORS: --package-name=brakvel --msgid-bugs-address=https://github.com/brakvel/brakvel/issues --no-wrap --sort-by-file)

find_program(MSGFMT msgfmt)
find_program(XGETTEXT xgettext)
find_program(MSGMERGE msgmerge)
find_program(MSGEN msgen)
find_program(MSGFILTER msgfilter)

if(NOT MSGFMT)
  message(WARNING "msgfmt not found (Debian package gettext): the game will show its texts in English")
  return()
endif()

set(BRAKVEL_MO_FILES)
foreach(lang ${BRAKVEL_LANGUAGES})
  set(mo ${BRAKVEL_LOCALE_DIR}/${lang}/LC_MESSAGES/brakvel.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BRAKVEL_LOCALE_DIR}/${lang}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${BRAKVEL_PO_DIR}/${lang}.po
    DEPENDS ${BRAKVEL_PO_DIR}/${lang}.po VERBATIM)
  list(APPEND BRAKVEL_MO_FILES ${mo})
endforeach()
add_custom_target(translations ALL DEPENDS ${BRAKVEL_MO_FILES})
add_dependencies(brakvel translations)

if(XGETTEXT AND MSGMERGE)
  file(GLOB BRAKVEL_I18N_SOURCES RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${BRAKVEL_I18N_SOURCE_GLOBS})
  list(SORT BRAKVEL_I18N_SOURCES)
  set(pot_commands)
  foreach(lang ${BRAKVEL_LANGUAGES})
    list(APPEND pot_commands COMMAND ${MSGMERGE} --quiet --update --backup=none --no-wrap
      ${BRAKVEL_PO_DIR}/${lang}.po ${BRAKVEL_PO_DIR}/brakvel.pot)
  endforeach()
  add_custom_target(pot
    COMMAND ${XGETTEXT} ${BRAKVEL_XGETTEXT_FLAGS} -o ${BRAKVEL_PO_DIR}/brakvel.pot ${BRAKVEL_I18N_SOURCES}
    ${pot_commands}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Extracting the marked texts into po/brakvel.pot and merging the catalogs" VERBATIM)

  # The tests' pseudo-language: every marked text of today's sources as
  # "[text]", an English catalog of its own, so that a drawn text without
  # brackets is one nobody marked.
  if(MSGEN AND MSGFILTER)
    set(BRAKVEL_PSEUDO_LOCALE_DIR ${CMAKE_BINARY_DIR}/pseudo-locale)
    set(pseudo_pot ${CMAKE_BINARY_DIR}/pseudo/brakvel.pot)
    set(pseudo_mo ${BRAKVEL_PSEUDO_LOCALE_DIR}/en/LC_MESSAGES/brakvel.mo)
    add_custom_command(OUTPUT ${pseudo_mo}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/pseudo ${BRAKVEL_PSEUDO_LOCALE_DIR}/en/LC_MESSAGES
      COMMAND ${XGETTEXT} ${BRAKVEL_XGETTEXT_FLAGS} -o ${pseudo_pot} ${BRAKVEL_I18N_SOURCES}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tools/pseudo_po.sh ${pseudo_pot} ${CMAKE_BINARY_DIR}/pseudo/en.po ${pseudo_mo}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      DEPENDS ${BRAKVEL_I18N_SOURCES} ${CMAKE_SOURCE_DIR}/tools/pseudo_po.sh VERBATIM)
    add_custom_target(pseudo_translation DEPENDS ${pseudo_mo})
  endif()
endif()
