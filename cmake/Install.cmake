# What `cmake --install` and the Debian package put on a machine:
#   bin/                velkor-updater, velkorctl, velkor-dock-sim, velkor-updater-launch
#   share/velkor/       the sample config.ini matching the embedded firmware
#   share/applications/ the desktop entry (runs the launcher)
#   share/icons/        the icon
#   share/man/man1/     velkorctl.1, generated from velkorctl's own help
#   share/doc/velkor-updater/  README.md, USER_GUIDE.md
#   lib/udev/rules.d/   70-velkor-dock.rules (the build's vendor and product id, uaccess)
#
# The programs read ./config.ini and write ./Logs in their working directory and create
# neither; the launcher prepares a per-user folder for the window (see docs/USER_GUIDE.md).
include(GNUInstallDirs)

set(VELKOR_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, relative to the install prefix")

set(_velkor_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(_velkor_gen "${CMAKE_BINARY_DIR}/packaging")

foreach(program velkor-updater velkorctl velkor-dock-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The launcher finds the sample relative to itself, so any prefix (and DESTDIR) works.
file(RELATIVE_PATH VELKOR_BIN_TO_DATA "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_DATADIR}/velkor")
configure_file(${_velkor_pkg}/velkor-updater-launch.in ${_velkor_gen}/velkor-updater-launch @ONLY)
install(PROGRAMS ${_velkor_gen}/velkor-updater-launch DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/resources/config.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velkor)

string(TOLOWER "${VELKOR_USB_VID}" VELKOR_USB_VID_LC)
string(TOLOWER "${VELKOR_USB_PID}" VELKOR_USB_PID_LC)
configure_file(${_velkor_pkg}/70-velkor-dock.rules.in ${_velkor_gen}/70-velkor-dock.rules @ONLY)
install(FILES ${_velkor_gen}/70-velkor-dock.rules DESTINATION ${VELKOR_UDEV_RULES_DIR})

if(TARGET velkor-updater)
  configure_file(${_velkor_pkg}/velkor-updater.desktop.in ${_velkor_gen}/velkor-updater.desktop
                 COPYONLY)
  install(FILES ${_velkor_gen}/velkor-updater.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_velkor_pkg}/velkor-updater.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# velkorctl's manual page, written from its help at build time.
if(TARGET velkorctl AND NOT CMAKE_CROSSCOMPILING)
  set(_velkor_man "${CMAKE_BINARY_DIR}/man/velkorctl.1")
  add_custom_command(
    OUTPUT ${_velkor_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh ${_velkor_pkg}/make-manpage.sh $<TARGET_FILE:velkorctl> ${PROJECT_VERSION}
            ${_velkor_man}
    DEPENDS velkorctl ${_velkor_pkg}/make-manpage.sh
    COMMENT "Writing the velkorctl manual page"
    VERBATIM)
  add_custom_target(velkorctl_manpage ALL DEPENDS ${_velkor_man})
  install(FILES ${_velkor_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/USER_GUIDE.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velkor-updater)
