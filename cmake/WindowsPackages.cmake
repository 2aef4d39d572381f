# The Windows downloads, made from the cross-build:
#   cmake --build build/win --target zel_windows_packages
# gives, in build/win/packages/,
#   ZelUpdate-<version>-setup.exe  the installer (NSIS: makensis, Debian package nsis):
#                                  ZelUpdate.exe, zelupdate-cli.exe (on the PATH if chosen), a
#                                  Start-menu entry, an uninstaller; the station service and a
#                                  sample station.toml if chosen
#   ZelUpdate-<version>-win64.zip  ZelUpdate.exe, ZelUpdateDemo.exe, zelupdate-cli.exe and a README,
#                                  to run as they are
# Both carry the programs stripped of their debugging information.
if(NOT TARGET ZelUpdate OR NOT TARGET ZelUpdateDemo OR NOT TARGET zelupdate-cli)
  return()
endif()

set(ZEL_WIN_PACKAGE_DIR ${PROJECT_BINARY_DIR}/packages)
set(zel_stage ${ZEL_WIN_PACKAGE_DIR}/stage)
set(zel_windows_dir ${PROJECT_SOURCE_DIR}/packaging/windows)
set(ZEL_WIN_INSTALLER ${ZEL_WIN_PACKAGE_DIR}/ZelUpdate-${PROJECT_VERSION}-setup.exe)
set(ZEL_WIN_ZIP ${ZEL_WIN_PACKAGE_DIR}/ZelUpdate-${PROJECT_VERSION}-win64.zip)

configure_file(${zel_windows_dir}/README.txt.in ${zel_stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
# The sample station file the installer's station service component puts in ProgramData.
configure_file(${zel_windows_dir}/station.toml ${zel_stage}/station.toml @ONLY NEWLINE_STYLE CRLF)

set(zel_staged)
foreach(program ZelUpdate ZelUpdateDemo zelupdate-cli)
  add_custom_command(
    OUTPUT ${zel_stage}/${program}.exe
    COMMAND ${CMAKE_STRIP} -o ${zel_stage}/${program}.exe $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Stripping ${program}.exe for the Windows packages")
  list(APPEND zel_staged ${zel_stage}/${program}.exe)
endforeach()

add_custom_command(
  OUTPUT ${ZEL_WIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZEL_WIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZEL_WIN_ZIP} --format=zip ZelUpdate.exe ZelUpdateDemo.exe zelupdate-cli.exe README.txt
  WORKING_DIRECTORY ${zel_stage}
  DEPENDS ${zel_staged} ${zel_stage}/README.txt
  COMMENT "Packing ${ZEL_WIN_ZIP}")
set(zel_packages ${ZEL_WIN_ZIP})

find_program(ZEL_MAKENSIS makensis)
if(ZEL_MAKENSIS)
  add_custom_command(
    OUTPUT ${ZEL_WIN_INSTALLER}
    COMMAND ${ZEL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${zel_stage}
            -DICON=${PROJECT_SOURCE_DIR}/pc_apps/ZelUpdate/res/ZelUpdate.ico -DOUTFILE=${ZEL_WIN_INSTALLER} ${zel_windows_dir}/ZelUpdate.nsi
    DEPENDS ${zel_stage}/ZelUpdate.exe ${zel_stage}/zelupdate-cli.exe ${zel_stage}/station.toml ${zel_windows_dir}/ZelUpdate.nsi ${PROJECT_SOURCE_DIR}/pc_apps/ZelUpdate/res/ZelUpdate.ico
    COMMENT "Making the installer ${ZEL_WIN_INSTALLER}")
  list(APPEND zel_packages ${ZEL_WIN_INSTALLER})
else()
  message(STATUS "makensis (Debian package nsis) not found: no Windows installer")
endif()

add_custom_target(zel_windows_packages DEPENDS ${zel_packages})
