# dist/ over several builds, as cmake/dist_manifest.cmake moves each one's
# staged files in (cmake -P; ROOT, WORK), in a folder whose path has a space,
# a letter that is not ASCII and a '[': the first build, with a 59.5 Hz block
# on request, lists what it made and removes nothing; the second, without
# it, removes the 59.5 Hz files and keeps everything that is not a regular
# file it listed: a user's own copy of a block, a listed name that is now a
# symbolic link or a folder, and a path outside dist/. A build whose staged
# file would replace a folder or a link changes nothing. A list left
# incomplete (an update cut short) makes the next build remove every listed
# file it does not make.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(top "${WORK}/prój [x]")
set(dist "${top}/dist")
set(stage "${top}/stage")
file(MAKE_DIRECTORY "${dist}/win64" "${dist}/linux-x86_64")
function(touch)
  foreach(f IN LISTS ARGN)
    file(WRITE "${top}/${f}" "${f}\n")
  endforeach()
endfunction()
# staged(file...): what a build installed into its staging folder.
function(staged)
  file(REMOVE_RECURSE "${stage}")
  foreach(f IN LISTS ARGN)
    file(WRITE "${stage}/${f}" "new ${f}\n")
  endforeach()
endfunction()
# update([FAILS]): the last step of a build; err, its stderr.
function(update)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DDIST=${dist}" "-DSTAGE=${stage}" -DSHOWN=dist
                          -P ${ROOT}/cmake/dist_manifest.cmake
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(ARGV0 STREQUAL "FAILS" AND rc EQUAL 0)
    message(FATAL_ERROR "the update went through, expected a refusal")
  elseif(NOT ARGV0 STREQUAL "FAILS" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "updating dist/ failed: ${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()
function(expect_manifest)
  file(STRINGS "${dist}/MANIFEST.txt" first LIMIT_COUNT 1)
  file(STRINGS "${dist}/MANIFEST.txt" listed REGEX "^[^#]")
  if(first MATCHES "INCOMPLETE" OR NOT listed STREQUAL "${ARGN}")
    message(FATAL_ERROR "MANIFEST.txt starts '${first}' and lists '${listed}', expected a complete list of '${ARGN}'")
  endif()
endfunction()
function(expect_new)
  foreach(f IN LISTS ARGN)
    file(READ "${dist}/${f}" text)
    if(NOT text STREQUAL "new ${f}\n")
      message(FATAL_ERROR "dist/${f} holds '${text}', not what the build made")
    endif()
  endforeach()
endfunction()

# A user's own files, there before any build.
touch(dist/win64/cycle_rms_a.dll dist/linux-x86_64/notes.txt outside.txt)
set(first win64/cycle_rms.dll win64/cycle_rms_59p5hz.dll win64/cycle_rms_precise_59p5hz.dll
          linux-x86_64/libcycle_rms.so linux-x86_64/libcycle_rms_59p5hz.so include/cycle_rms.h)
staged(${first})
update()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "the first build removed files: ${err}")
endif()
list(SORT first)
expect_manifest(${first})
expect_new(${first})
if(EXISTS "${stage}/win64/cycle_rms.dll")
  message(FATAL_ERROR "the staged files were copied, not moved")
endif()

# Between the builds: one listed name becomes a link to a user's file,
# another a folder; the manifest gains a line naming a file outside dist/.
file(REMOVE "${dist}/win64/cycle_rms_precise_59p5hz.dll" "${dist}/linux-x86_64/libcycle_rms_59p5hz.so")
file(CREATE_LINK cycle_rms_a.dll "${dist}/win64/cycle_rms_precise_59p5hz.dll" SYMBOLIC)
file(MAKE_DIRECTORY "${dist}/linux-x86_64/libcycle_rms_59p5hz.so")
file(APPEND "${dist}/MANIFEST.txt" "../outside.txt\n")

set(second win64/cycle_rms.dll linux-x86_64/libcycle_rms.so include/cycle_rms.h)
staged(${second})
update()
if(NOT err STREQUAL "removed dist/win64/cycle_rms_59p5hz.dll: this build does not make it\n")
  message(FATAL_ERROR "the second build reported '${err}'")
endif()
foreach(f dist/win64/cycle_rms.dll dist/linux-x86_64/libcycle_rms.so dist/include/cycle_rms.h
          dist/win64/cycle_rms_a.dll dist/linux-x86_64/notes.txt outside.txt)
  if(NOT EXISTS "${top}/${f}")
    message(FATAL_ERROR "${f} was removed")
  endif()
endforeach()
if(EXISTS "${dist}/win64/cycle_rms_59p5hz.dll")
  message(FATAL_ERROR "the stale 59.5 Hz block is still in dist/")
endif()
if(NOT IS_SYMLINK "${dist}/win64/cycle_rms_precise_59p5hz.dll" OR NOT IS_DIRECTORY "${dist}/linux-x86_64/libcycle_rms_59p5hz.so")
  message(FATAL_ERROR "a listed name that was no longer a regular file was removed")
endif()
expect_manifest(include/cycle_rms.h linux-x86_64/libcycle_rms.so win64/cycle_rms.dll)
expect_new(${second})

# A build that makes the names that are now a link and a folder: refused,
# each in one line, and nothing in dist/ changes.
file(READ "${dist}/MANIFEST.txt" manifest_before)
foreach(case "win64/cycle_rms_precise_59p5hz.dll|dist/win64/cycle_rms_precise_59p5hz.dll is not a regular file"
             "linux-x86_64/libcycle_rms_59p5hz.so|dist/linux-x86_64/libcycle_rms_59p5hz.so is not a regular file"
             "win64/cycle_rms_a.dll/x.dll|dist/win64/cycle_rms_a.dll is not a folder")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 expected)
  staged(win64/cycle_rms.dll ${name})
  file(WRITE "${stage}/win64/cycle_rms.dll" "newer\n")
  update(FAILS)
  file(READ "${dist}/MANIFEST.txt" manifest_after)
  file(READ "${dist}/win64/cycle_rms.dll" dll)
  if(NOT err MATCHES "${expected}" OR NOT manifest_after STREQUAL manifest_before OR NOT dll STREQUAL "new win64/cycle_rms.dll\n")
    message(FATAL_ERROR "staging ${name}: '${err}', and dist/ was changed")
  endif()
endforeach()
file(REMOVE "${dist}/win64/cycle_rms_precise_59p5hz.dll")
file(REMOVE_RECURSE "${dist}/linux-x86_64/libcycle_rms_59p5hz.so")

# An update cut short: the list says so, and holds both builds' files, of
# which some are in place. The next build removes every listed file it does
# not make, and says that dist/ was incomplete.
touch(dist/win32/cycle_rms_half_left.dll)
file(WRITE "${dist}/MANIFEST.txt" "# INCOMPLETE: ...\ninclude/cycle_rms.h\nlinux-x86_64/libcycle_rms.so\n"
                                  "win32/cycle_rms_half_left.dll\nwin64/cycle_rms.dll\n")
set(third win64/cycle_rms.dll linux-x86_64/libcycle_rms.so)
staged(${third})
update()
if(NOT err MATCHES "^dist was left incomplete by a build that was stopped"
   OR NOT err MATCHES "removed dist/win32/cycle_rms_half_left.dll: this build does not make it\n"
   OR NOT err MATCHES "removed dist/include/cycle_rms.h: this build does not make it\n")
  message(FATAL_ERROR "the build after an incomplete one reported '${err}'")
endif()
if(EXISTS "${dist}/win32/cycle_rms_half_left.dll" OR NOT EXISTS "${dist}/win64/cycle_rms_a.dll")
  message(FATAL_ERROR "after an incomplete dist/, a stale file stayed or a user's file went")
endif()
expect_manifest(linux-x86_64/libcycle_rms.so win64/cycle_rms.dll)
expect_new(${third})
file(REMOVE_RECURSE ${WORK})
