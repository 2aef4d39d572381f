# Turns the three region images into ContentImageText: one text of hexadecimal digits
# (capitals, two per byte, high digit first) per region.
#   cmake -DIMAGES=<dir with region0.bin..region2.bin> -DOUTPUT=<file.cpp> -P embed_images.cmake
set(body "")
foreach(region 0 1 2)
  file(READ "${IMAGES}/region${region}.bin" hex HEX)
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${hex}" length)
  if(NOT length EQUAL 65534)
    message(FATAL_ERROR "region${region}.bin must hold 32767 bytes")
  endif()
  # 128 digits to a source line.
  string(REGEX REPLACE "([0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F])" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([^\n]+)" "    \"\\1\"" lines "${lines}")
  string(APPEND body "    // region ${region}\n    std::string_view{\n${lines},\n        65534},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the region images by embed_images.cmake. Do not edit.\n#include \"content/Contents.h\"\n\nnamespace zel {\n\nconst std::string_view ContentImageText[CONTENT_REGION_COUNT] = {\n${body}};\n\n}  // namespace zel\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
