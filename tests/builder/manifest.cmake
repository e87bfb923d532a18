# dist/MANIFEST.txt over two builds (cmake -P; ROOT, WORK): the first, with a
# 59.5 Hz block on request, lists what it installed and removes nothing; the
# second, without it, removes the 59.5 Hz files and keeps everything that is
# not a regular file it listed: a user's own copy of a block, a listed name
# that is now a symbolic link or a folder, and a path outside dist/.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(dist ${WORK}/dist)
file(MAKE_DIRECTORY ${dist}/win64 ${dist}/linux-x86_64 ${dist}/include)
function(touch)
  foreach(f IN LISTS ARGN)
    file(WRITE ${WORK}/${f} "${f}\n")
  endforeach()
endfunction()
# installed(build file...): the install manifest cmake --install writes.
function(installed build)
  set(text "")
  foreach(f IN LISTS ARGN)
    string(APPEND text "${dist}/${f}\n")
  endforeach()
  file(WRITE ${WORK}/${build}.txt "${text}")
endfunction()
function(update)
  execute_process(COMMAND ${CMAKE_COMMAND} -DDIST=${dist} "-DINSTALLED=${WORK}/win64.txt;${WORK}/linux.txt"
                          -DSHOWN=dist -P ${ROOT}/cmake/dist_manifest.cmake
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "updating the manifest failed: ${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()
function(expect_manifest)
  file(STRINGS ${dist}/MANIFEST.txt listed REGEX "^[^#]")
  if(NOT listed STREQUAL "${ARGN}")
    message(FATAL_ERROR "MANIFEST.txt lists '${listed}', expected '${ARGN}'")
  endif()
endfunction()

# A user's own files, there before any build.
touch(dist/win64/cycle_rms_a.dll dist/linux-x86_64/notes.txt outside.txt)
set(first win64/cycle_rms.dll win64/cycle_rms_59p5hz.dll win64/cycle_rms_precise_59p5hz.dll
          linux-x86_64/libcycle_rms.so linux-x86_64/libcycle_rms_59p5hz.so include/cycle_rms.h)
foreach(f IN LISTS first)
  touch(dist/${f})
endforeach()
installed(win64 win64/cycle_rms.dll win64/cycle_rms_59p5hz.dll win64/cycle_rms_precise_59p5hz.dll)
installed(linux linux-x86_64/libcycle_rms.so linux-x86_64/libcycle_rms_59p5hz.so include/cycle_rms.h)
update()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "the first build removed files: ${err}")
endif()
list(SORT first)
expect_manifest(${first})

# Between the builds: one listed name becomes a link to a user's file,
# another a folder; the manifest gains a line naming a file outside dist/.
file(REMOVE ${dist}/win64/cycle_rms_precise_59p5hz.dll ${dist}/linux-x86_64/libcycle_rms_59p5hz.so)
file(CREATE_LINK cycle_rms_a.dll ${dist}/win64/cycle_rms_precise_59p5hz.dll SYMBOLIC)
file(MAKE_DIRECTORY ${dist}/linux-x86_64/libcycle_rms_59p5hz.so)
file(APPEND ${dist}/MANIFEST.txt "../outside.txt\n")

installed(win64 win64/cycle_rms.dll)
installed(linux linux-x86_64/libcycle_rms.so include/cycle_rms.h)
update()
if(NOT err STREQUAL "removed dist/win64/cycle_rms_59p5hz.dll: this build does not make it\n")
  message(FATAL_ERROR "the second build reported '${err}'")
endif()
foreach(f dist/win64/cycle_rms.dll dist/linux-x86_64/libcycle_rms.so dist/include/cycle_rms.h
          dist/win64/cycle_rms_a.dll dist/linux-x86_64/notes.txt outside.txt)
  if(NOT EXISTS ${WORK}/${f})
    message(FATAL_ERROR "${f} was removed")
  endif()
endforeach()
if(EXISTS ${dist}/win64/cycle_rms_59p5hz.dll)
  message(FATAL_ERROR "the stale 59.5 Hz block is still in dist/")
endif()
if(NOT IS_SYMLINK ${dist}/win64/cycle_rms_precise_59p5hz.dll OR NOT IS_DIRECTORY ${dist}/linux-x86_64/libcycle_rms_59p5hz.so)
  message(FATAL_ERROR "a listed name that was no longer a regular file was removed")
endif()
expect_manifest(include/cycle_rms.h linux-x86_64/libcycle_rms.so win64/cycle_rms.dll)
file(REMOVE_RECURSE ${WORK})
