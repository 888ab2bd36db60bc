# What `cmake --install` and the packages put in place: the two programs, the upload script, the
# man pages, the README and the licences, and on Linux the desktop entry and its icon.
include(GNUInstallDirs)

# A player's build installs stripped programs without being asked (--strip does it for others).
if(BUILD_TESTING)
  set(stripDefault OFF)
else()
  set(stripDefault ON)
endif()
option(LAUNCHER_INSTALL_STRIP "strip the programs when installing" ${stripDefault})
if(LAUNCHER_INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)")
endif()

install(TARGETS launcher launcher-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/upload-release
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME launcher-upload-release)

# The man pages state this build's settings, so they are written at configure time.
foreach(page launcher launcher-publish)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.in
                 ${PROJECT_BINARY_DIR}/packaging/man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/man/${page}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/embebidos/DejaVuSans-LICENSE.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/temberyl-launcher.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/temberyl-launcher.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()
