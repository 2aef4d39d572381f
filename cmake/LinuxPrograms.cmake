# The Linux programs as they are installed. ZEL_LINUX_PROGRAMS is the one list of them: build
# target=installed name. Each listed program gets
#   - ZEL_PROGRAM_NAME, its installed name, for its --version and --help (main/ProgramOptions.h),
#   - an install rule that puts it in bin/ under that name,
#   - its man page, packaging/linux/man/<name>.1, installed compressed.
# A target this build does not make (no Qt, no hidraw backend) is left out.
set(ZEL_LINUX_PROGRAMS
  ZelUpdate=zelupdate
  ZelUpdateDemo=zelupdate-demo
  ZelUpdateTerminal=zelupdate-terminal
  ZelUpdateTerminalDemo=zelupdate-terminal-demo
  zelupdate-cli=zelupdate-cli)

include(GNUInstallDirs)
set(ZEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(ZEL_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)

# Debian wants manual pages and changelogs compressed, without a time stamp (gzip -n).
function(zel_gzip input output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND gzip -9nc ${input} > ${output}
    DEPENDS ${input}
    VERBATIM)
endfunction()

set(zel_compressed)
set(ZEL_INSTALLED_PROGRAMS)
foreach(entry ${ZEL_LINUX_PROGRAMS})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 target)
  list(GET pair 1 name)
  if(NOT TARGET ${target})
    continue()
  endif()
  list(APPEND ZEL_INSTALLED_PROGRAMS ${name})
  target_compile_definitions(${target} PRIVATE ZEL_PROGRAM_NAME="${name}")
  target_link_libraries(${target} PRIVATE zel_program_options)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${name})
  # install(TARGETS) cannot rename, and install(PROGRAMS) is not stripped by `--strip` (or
  # CPack): strip the installed copy here, as dh_strip would.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  zel_gzip(${ZEL_PACKAGING_DIR}/man/${name}.1 ${ZEL_PACKAGING_OUT}/man/${name}.1.gz)
  list(APPEND zel_compressed ${ZEL_PACKAGING_OUT}/man/${name}.1.gz)
  install(FILES ${ZEL_PACKAGING_OUT}/man/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
message(STATUS "Installed programs: ${ZEL_INSTALLED_PROGRAMS}")
file(MAKE_DIRECTORY ${ZEL_PACKAGING_OUT}/man)

# The desktop side of the window program: its AppStream entry (the desktop entry and the icon
# are installed beside the Qt window, platform/qt).
if(TARGET ZelUpdate)
  configure_file(${ZEL_PACKAGING_DIR}/metainfo.xml.in ${ZEL_PACKAGING_OUT}/${ZEL_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${ZEL_PACKAGING_OUT}/${ZEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The production-line station as a service: its unit (installed, not enabled), its settings file
# (a conffile of the package) and the udev rule that gives the service's group the programmer.
if(TARGET zelupdate-cli)
  install(FILES ${ZEL_PACKAGING_DIR}/zelupdate-station.service DESTINATION lib/systemd/system)
  install(FILES ${ZEL_PACKAGING_DIR}/station.toml DESTINATION /etc/zelupdate)
  install(FILES ${ZEL_PACKAGING_DIR}/70-quorva-programmer-plugdev.rules
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zelupdate/udev)
endif()

# The package's own documents: the copyright file and the changelog.
set(ZEL_PACKAGE_MAINTAINER "ZelUpdate Developers <zelupdate@example.org>"
    CACHE STRING "The maintainer named in the Debian package and its changelog")
configure_file(${ZEL_PACKAGING_DIR}/changelog.in ${ZEL_PACKAGING_OUT}/changelog @ONLY)
zel_gzip(${ZEL_PACKAGING_OUT}/changelog ${ZEL_PACKAGING_OUT}/changelog.gz)
list(APPEND zel_compressed ${ZEL_PACKAGING_OUT}/changelog.gz)
install(FILES ${ZEL_PACKAGING_DIR}/copyright ${ZEL_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelupdate)
add_custom_target(zel_compressed_docs ALL DEPENDS ${zel_compressed})
