# The Debian package (CPack, DEB generator): scripts/package.sh builds it.
# Runtime dependencies come from dpkg-shlibdeps; the maintainer scripts only ask udev to
# reload its rules, so a dock that is already plugged in gets its access at once.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velkor-updater")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velkor")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updater for the USB-PD controller of Velkor docking stations")
# Lines of at most 79 characters with the leading space CPack adds (lintian's limit is 80).
set(CPACK_PACKAGE_DESCRIPTION
    "Rewrites the firmware of the TI TPS65982 USB Power Delivery controller inside\n\
a Velkor docking station, through the dock's USB HID bridge.\n\
\n\
Contains the window program (velkor-updater and its launcher), the command-line\n\
tool velkorctl, the dock simulator velkor-dock-sim, and a udev rule that lets\n\
the user at the machine open the dock.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELKOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELKOR_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES TRUE)
# Machines with a dock run udev anyway; a container or build machine needs none.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "udev")
# The window's Chinese texts (boxes, a Chinese Origin) need a font with Traditional Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/postinst
               ${CMAKE_BINARY_DIR}/packaging/debian/postinst COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/postrm
               ${CMAKE_BINARY_DIR}/packaging/debian/postrm COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/packaging/debian/postinst;${CMAKE_BINARY_DIR}/packaging/debian/postrm")
include(CPack)
