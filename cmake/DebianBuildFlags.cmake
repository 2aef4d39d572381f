# Debian's build flags for release builds on Linux: what dpkg-buildflags gives with every
# hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all): on Debian 12
# -fstack-protector-strong, -D_FORTIFY_SOURCE=2, -Wformat -Werror=format-security, PIE and
# -Wl,-z,relro -Wl,-z,now. Asked of dpkg-buildflags (dpkg-dev) rather than written out, so that
# they follow the release. The Debian package is built this way; hardening-check passes on every
# program in it but for control-flow protection, which no program linked on Debian 12 can show:
# the C start files there (Scrt1.o, crti.o, crtn.o) carry no IBT/SHSTK property, so the linker
# drops it whatever the flags (see tools/test.d/50-packages.sh).
find_program(ZEL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ZEL_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (dpkg-dev) not found: the release build is not hardened")
  return()
endif()

function(zel_dpkg_buildflags variable flag)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${ZEL_DPKG_BUILDFLAGS} --get ${flag}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(value UNIX_COMMAND "${value}")
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

zel_dpkg_buildflags(zel_cppflags CPPFLAGS)
zel_dpkg_buildflags(zel_cxxflags CXXFLAGS)
zel_dpkg_buildflags(zel_ldflags LDFLAGS)
message(STATUS "Debian build flags: ${zel_cppflags} ${zel_cxxflags} | ${zel_ldflags}")
add_compile_options(${zel_cppflags} ${zel_cxxflags})
add_link_options(${zel_ldflags})
# PIE: dpkg-buildflags leaves it to the compiler's default on amd64; say it for CMake as well.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
