# The Debian package `zelupdate`, made by CPack's DEB generator from the install rules:
#   cmake --preset deb && cmake --build --preset deb && cpack --preset deb
# (or all three: cmake --workflow --preset deb) gives build/deb/zelupdate_<version>_amd64.deb.
# The dependencies are found by dpkg-shlibdeps from the programs themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Halvard Charging Systems")
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update utility for the QUORVA Field Programmer")
set(CPACK_PACKAGE_DESCRIPTION [=[ZelUpdate finds the QUORVA Field Programmer, a USB HID device, reads its
contents back and shows how its three regions (Single/Multi-Unit Charger,
Charger Display Module, Field Programmer) stand against the images it carries.
On Update it writes all 1536 blocks, reads them back and verifies them.

The package holds the utility in a Qt window (zelupdate), in a text terminal
(zelupdate-terminal) and as a command line for scripts (zelupdate-cli), two
demos that run against an emulated programmer, and a udev rule that gives the
user at the machine access to the programmer. A systemd unit runs the command
line as a production-line station (not enabled).]=])
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The station's settings in /etc/zelupdate are the administrator's: kept on upgrades and removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/linux/conffiles)
# Control files 644 whatever the umask of the build (the installed ones: top CMakeLists.txt).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
