# `cmake --install`: the programs in bin/, their files in share/tolvo/ (where
# the player looks when they are not beside the executable), and what a Linux
# desktop expects of an installed program: the desktop entry, the icon in
# every size of the hicolor theme, the AppStream metainfo and the manuals.
# DESTDIR and CMAKE_INSTALL_PREFIX are honoured as everywhere in CMake.
include(GNUInstallDirs)

set(TOLVO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/tolvo)

install(TARGETS tolvo tolvo-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/skin/lang.ini DESTINATION ${TOLVO_INSTALL_DATADIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/skin/gfx/ DESTINATION ${TOLVO_INSTALL_DATADIR}/gfx
  FILES_MATCHING PATTERN "*.png")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${TOLVO_INSTALL_DATADIR}/demo
  FILES_MATCHING PATTERN "*.mp3" PATTERN "*.ogg" PATTERN "*.jpg")

install(FILES ${CMAKE_SOURCE_DIR}/data/tolvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/org.tolvo.Tolvo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/tolvo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
file(GLOB icon_sizes LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/data/icons ${CMAKE_SOURCE_DIR}/data/icons/*x*)
foreach(size IN LISTS icon_sizes)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${size}/tolvo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# The manuals carry the version and the folder of the installed files.
foreach(page tolvo tolvo-play)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
