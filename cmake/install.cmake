# What `cmake --install` puts under the prefix: the program in bin/, its menu
# entry in share/applications and its icons in the hicolor theme, which is
# where the freedesktop menu looks for applications. No `.tarnfeld-install`
# marker is installed: the updater swaps only a packaged install directory
# (scripts/package.sh), never a shared folder such as bin/.
include(GNUInstallDirs)

set(TARNFELD_APP_ID app.tarnfeld.tarnfeld)

install(TARGETS tarnfeld RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icons in config/icons are named by their size; "@2x" doubles it.
foreach(icon 32x32 128x128 128x128@2x)
  set(size ${icon})
  if(icon MATCHES "^([0-9]+)x[0-9]+@2x$")
    math(EXPR doubled "${CMAKE_MATCH_1} * 2")
    set(size ${doubled}x${doubled})
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${icon}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${TARNFELD_APP_ID}.png)
endforeach()

# The menu entry names the program by its full installed path, so that it
# starts also when bin/ of the prefix (~/.local/bin) is not on the menu's PATH.
# The prefix is only known at install time (`--prefix`), so the entry is
# written then.
install(CODE "
  set(TARNFELD_DESKTOP_SOURCE \"${CMAKE_SOURCE_DIR}/config/tarnfeld.desktop\")
  set(TARNFELD_DESKTOP_NAME \"${TARNFELD_APP_ID}.desktop\")
  set(TARNFELD_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TARNFELD_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
