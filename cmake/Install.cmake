# What `cmake --install` and the Debian package put on a machine:
#   bin/                velkor-updater, velkorctl, velkor-dock-sim, velkor-updater-launch
#   share/velkor/       the sample config.ini matching the embedded firmware
#   share/applications/ the desktop entry (runs the launcher)
#   share/icons/        the icon
#   share/metainfo/     the AppStream metainfo (software centres), with the window
#   share/man/man1/     a manual page for each program, generated from its own --help
#   share/bash-completion/completions/, share/zsh/vendor-completions/
#                       bash and zsh completion of velkorctl and velkor-dock-sim, generated
#                       from the definitions their --help prints
#   share/doc/velkor-updater/  README.md, USER_GUIDE.md, copyright, changelog.gz
#   lib/udev/rules.d/   70-velkor-dock.rules (the build's vendor and product id, uaccess)
#
# The programs read ./config.ini and write ./Logs in their working directory and create
# neither; the launcher prepares a per-user folder for the window (see docs/USER_GUIDE.md).
include(GNUInstallDirs)

# Who publishes the programs and where: the Debian package, its copyright file and the
# AppStream metainfo take them from here. The version is the project() version.
set(VELKOR_MAINTAINER "Velkor updater developers <updater@velkor.invalid>")
set(VELKOR_HOMEPAGE "https://velkor.com/updater" CACHE STRING
    "The project's web page; the AppStream screenshot is <page>/screenshots/completed.png")
set(VELKOR_APPSTREAM_ID "com.velkor.updater")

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

  # AppStream metainfo; its releases are CHANGELOG.md's.
  string(TOUPPER "${VELKOR_USB_VID}" VELKOR_USB_VID_UC)
  string(TOUPPER "${VELKOR_USB_PID}" VELKOR_USB_PID_UC)
  configure_file(${_velkor_pkg}/velkor-updater.metainfo.xml.in
                 ${_velkor_gen}/metainfo.xml.in @ONLY)
  set(_velkor_metainfo "${_velkor_gen}/${VELKOR_APPSTREAM_ID}.metainfo.xml")
  add_custom_command(
    OUTPUT ${_velkor_metainfo}
    COMMAND sh ${_velkor_pkg}/release-notes.sh appstream ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${PROJECT_VERSION} ${_velkor_gen}/metainfo.xml.in ${_velkor_metainfo}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_velkor_pkg}/release-notes.sh
            ${_velkor_gen}/metainfo.xml.in
    COMMENT "Writing the AppStream metainfo"
    VERBATIM)
  add_custom_target(velkor_metainfo ALL DEPENDS ${_velkor_metainfo})
  install(FILES ${_velkor_metainfo} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
endif()

# A manual page per program, written at build time from the program's own --help.
function(velkor_manpage name program depends)
  set(page "${CMAKE_BINARY_DIR}/man/${name}.1.gz")
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh ${_velkor_pkg}/make-manpage.sh ${program} ${PROJECT_VERSION} ${page}
    DEPENDS ${depends} ${_velkor_pkg}/make-manpage.sh
    COMMENT "Writing the ${name} manual page"
    VERBATIM)
  add_custom_target(${name}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
if(NOT CMAKE_CROSSCOMPILING)
  foreach(program velkorctl velkor-updater velkor-dock-sim)
    if(TARGET ${program})
      velkor_manpage(${program} $<TARGET_FILE:${program}> ${program})
    endif()
  endforeach()
  velkor_manpage(velkor-updater-launch ${_velkor_gen}/velkor-updater-launch
                 ${_velkor_gen}/velkor-updater-launch)
endif()

# Shell completion, written at build time by each program from the definitions its --help
# prints, where bash-completion and zsh look for them.
function(velkor_completion program)
  set(dir "${CMAKE_BINARY_DIR}/shell-completion")
  set(bash "${dir}/bash/${program}")
  set(zsh "${dir}/zsh/_${program}")
  add_custom_command(
    OUTPUT ${bash} ${zsh}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/bash ${dir}/zsh
    COMMAND sh ${_velkor_pkg}/make-completion.sh $<TARGET_FILE:${program}> bash ${bash}
    COMMAND sh ${_velkor_pkg}/make-completion.sh $<TARGET_FILE:${program}> zsh ${zsh}
    DEPENDS ${program} ${_velkor_pkg}/make-completion.sh
    COMMENT "Writing the ${program} shell completion"
    VERBATIM)
  add_custom_target(${program}_completion ALL DEPENDS ${bash} ${zsh})
  install(FILES ${bash} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${zsh} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endfunction()
if(NOT CMAKE_CROSSCOMPILING)
  foreach(program velkorctl velkor-dock-sim)
    if(TARGET ${program})
      velkor_completion(${program})
    endif()
  endforeach()
endif()

# The copyright file states LICENSE in Debian's machine-readable form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _velkor_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${_velkor_license}")
set(VELKOR_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${_velkor_license}" "Permission is hereby" _velkor_at)
string(SUBSTRING "${_velkor_license}" ${_velkor_at} -1 _velkor_license)
string(STRIP "${_velkor_license}" _velkor_license)
string(REPLACE "\n\n" "\n.\n" _velkor_license "${_velkor_license}")
string(REPLACE "\n" "\n " VELKOR_LICENSE_TEXT "${_velkor_license}")
configure_file(${_velkor_pkg}/debian/copyright.in ${_velkor_gen}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The package's change log, from the hand-kept CHANGELOG.md.
add_custom_command(
  OUTPUT ${_velkor_gen}/changelog.gz
  COMMAND sh ${_velkor_pkg}/release-notes.sh debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_VERSION} velkor-updater ${VELKOR_MAINTAINER} ${_velkor_gen}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_velkor_pkg}/release-notes.sh
  COMMENT "Writing the package's change log"
  VERBATIM)
add_custom_target(velkor_changelog ALL DEPENDS ${_velkor_gen}/changelog.gz)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/USER_GUIDE.md
              ${_velkor_gen}/copyright ${_velkor_gen}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velkor-updater)
