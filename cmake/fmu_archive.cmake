# cmake -DARCHIVE=out.fmu -DDESCRIPTION=modelDescription.xml
#       "-DBINARIES=platform=file|platform=file..." [-DEXTRACT=dir] -P fmu_archive.cmake
#
# Packs one FMU: modelDescription.xml at the root and each binary as
# binaries/<platform>/cycle_rms.<ext> (the model identifier), nothing else,
# as a zip archive. With EXTRACT, also unpacks the archive into that folder
# (emptied first), for the tests to load what the archive holds.
cmake_minimum_required(VERSION 3.25)
foreach(var ARCHIVE DESCRIPTION BINARIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "fmu_archive.cmake: ${var} is not set")
  endif()
endforeach()

set(stage ${ARCHIVE}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
if(NOT EXISTS ${DESCRIPTION})
  message(FATAL_ERROR "${ARCHIVE}: ${DESCRIPTION} is missing (configure the native build)")
endif()
file(COPY_FILE ${DESCRIPTION} ${stage}/modelDescription.xml)
# Every binary must be built from the same description: it holds the token.
file(STRINGS ${DESCRIPTION} token REGEX "(instantiationToken|guid)=\"[^\"]+\"")
string(REGEX REPLACE ".*(instantiationToken|guid)=\"([^\"]+)\".*" "\\2" token "${token}")
string(REPLACE "|" ";" binaries "${BINARIES}")
foreach(entry IN LISTS binaries)
  string(REGEX MATCH "^([^=]+)=(.+)$" ok "${entry}")
  set(platform ${CMAKE_MATCH_1})
  set(file ${CMAKE_MATCH_2})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${ARCHIVE}: the ${platform} binary ${file} is missing: build that target's preset first")
  endif()
  file(STRINGS ${file} tokens REGEX "^{[0-9a-f-]+}$")
  if(NOT token IN_LIST tokens)
    message(FATAL_ERROR "${ARCHIVE}: the ${platform} binary ${file} was built for another model description "
                        "(it has not the token ${token}): build that target's preset again")
  endif()
  get_filename_component(ext ${file} LAST_EXT)
  file(MAKE_DIRECTORY ${stage}/binaries/${platform})
  file(COPY_FILE ${file} ${stage}/binaries/${platform}/cycle_rms${ext})
endforeach()

file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip modelDescription.xml binaries
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${stage})
if(failed)
  message(FATAL_ERROR "${ARCHIVE}: packing failed")
endif()
message(STATUS "${ARCHIVE}")

if(DEFINED EXTRACT)
  file(REMOVE_RECURSE ${EXTRACT})
  file(MAKE_DIRECTORY ${EXTRACT})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ARCHIVE} WORKING_DIRECTORY ${EXTRACT} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARCHIVE}: unpacking into ${EXTRACT} failed")
  endif()
endif()
