# cmake -DDIST=<folder> -DSTAGE=<folder> [-DSHOWN=<name>] -P cmake/dist_manifest.cmake
#
# The one step of scripts/build that changes DIST. The build installs all it
# makes into STAGE, a folder of its own that starts empty, so that a build
# stopped before this step leaves DIST as the last build made it. This step
# moves every staged file into DIST, removes each file the previous
# DIST/MANIFEST.txt listed that this build did not make, and writes
# DIST/MANIFEST.txt anew: the list of the files this build made.
#
# While it works, MANIFEST.txt says on its first line that the folder is
# incomplete and lists the files of both builds. Stopped halfway (killed, a
# full disk), it stays so: the folder says it may hold files of two builds,
# and the next build removes every listed file that it does not make itself.
#
# Nothing else in DIST is touched: files of a user's own (copies of a block,
# one per instance) stay, and a listed path that is no longer a regular file
# (a folder, a symbolic link) is neither removed nor replaced; a staged file
# that would replace one stops the step before it changes anything. Removed
# files are named on stderr, as SHOWN/<path> (SHOWN defaults to DIST). A
# refusal's reason is the first line on stderr.
cmake_minimum_required(VERSION 3.25)
foreach(var DIST STAGE)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${STAGE}")
  message(FATAL_ERROR "STAGE=${STAGE}: not a folder")
endif()
get_filename_component(DIST "${DIST}" ABSOLUTE)
get_filename_component(STAGE "${STAGE}" ABSOLUTE)
if(NOT DEFINED SHOWN)
  set(SHOWN "${DIST}")
endif()
set(manifest "${DIST}/MANIFEST.txt")
# refuse(text...): the reason as one line on stderr, then exit code 1.
macro(refuse)
  string(JOIN "" _reason ${ARGN})
  message(NOTICE "${_reason}")
  message(FATAL_ERROR "${_reason}")
endmacro()

if(EXISTS "${DIST}" AND NOT IS_DIRECTORY "${DIST}")
  refuse("${SHOWN} is not a folder: it was left as it is (move it away, then build again)")
endif()

# A path that may name a file of ours: relative, inside DIST.
set(own_path "^[A-Za-z0-9_+.-]+(/[A-Za-z0-9_+.-]+)*$")
set(dot_part "(^|/)\\.\\.?(/|$)")

# What this build made: every file in STAGE. The folder's path is any text
# (spaces, letters that are not ASCII, even '[' or '*'), so it is escaped for
# the glob; the names below it are ours.
string(REGEX REPLACE "([][*?])" "[\\1]" stage_glob "${STAGE}")
file(GLOB_RECURSE made LIST_DIRECTORIES false RELATIVE "${STAGE}" "${stage_glob}/*")
list(SORT made)
if(made STREQUAL "")
  message(FATAL_ERROR "${STAGE}: nothing was installed")
endif()
foreach(relative IN LISTS made)
  if(NOT relative MATCHES "${own_path}" OR relative MATCHES "${dot_part}" OR relative STREQUAL "MANIFEST.txt")
    message(FATAL_ERROR "${STAGE}/${relative}: not a name a build installs")
  endif()
  # Each folder on the way and the file itself: a folder or a file, as it is.
  set(part "${relative}")
  set(kind file)
  while(NOT part STREQUAL "")
    set(path "${DIST}/${part}")
    if(kind STREQUAL "file" AND (IS_SYMLINK "${path}" OR IS_DIRECTORY "${path}"))
      refuse("${SHOWN}/${part} is not a regular file: it was left as it is, and so was "
                          "everything else in ${SHOWN} (move it away, then build again)")
    elseif(kind STREQUAL "folder" AND EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      refuse("${SHOWN}/${part} is not a folder: it was left as it is, and so was "
                          "everything else in ${SHOWN} (move it away, then build again)")
    endif()
    get_filename_component(part "${part}" DIRECTORY)
    set(kind folder)
  endwhile()
endforeach()

set(previous "")
if(EXISTS "${manifest}" AND NOT IS_DIRECTORY "${manifest}")
  file(STRINGS "${manifest}" previous REGEX "^[^#]")
  file(STRINGS "${manifest}" first_line LIMIT_COUNT 1)
  if(first_line MATCHES "^# INCOMPLETE")
    message(NOTICE "${SHOWN} was left incomplete by a build that was stopped: "
                   "the files it lists that this build does not make are removed")
  endif()
endif()
set(ours "")
foreach(relative IN LISTS previous)
  if(relative MATCHES "${own_path}" AND NOT relative MATCHES "${dot_part}")
    list(APPEND ours "${relative}")
  endif()
endforeach()

# write_manifest(<header variable> file...): written beside, then renamed over the old
# list: never half a list.
function(write_manifest header)
  string(JOIN "" text ${${header}})
  foreach(relative IN LISTS ARGN)
    string(APPEND text "${relative}\n")
  endforeach()
  file(WRITE "${manifest}.tmp" "${text}")
  file(RENAME "${manifest}.tmp" "${manifest}")
endfunction()

file(MAKE_DIRECTORY "${DIST}")
set(both ${ours} ${made})
list(REMOVE_DUPLICATES both)
list(SORT both)
set(incomplete "# INCOMPLETE: scripts/build is updating this folder, or was stopped while it\n"
               "# did; it may hold files of two builds. The next scripts/build removes those\n"
               "# listed here that it does not make, and nothing else in this folder.\n")
write_manifest(incomplete ${both})

foreach(relative IN LISTS made)
  set(from "${STAGE}/${relative}")
  set(to "${DIST}/${relative}")
  get_filename_component(folder "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(RENAME "${from}" "${to}" RESULT moved)
  if(NOT moved STREQUAL "0")
    # DIST on another file system: copied beside, then renamed over.
    file(COPY_FILE "${from}" "${to}.tmp" RESULT copied)
    if(NOT copied STREQUAL "0")
      file(REMOVE "${to}.tmp")
      refuse("${SHOWN}/${relative}: cannot write it: ${copied}")
    endif()
    file(RENAME "${to}.tmp" "${to}")
  endif()
endforeach()

foreach(relative IN LISTS ours)
  if(relative IN_LIST made)
    continue()
  endif()
  set(path "${DIST}/${relative}")
  if(IS_SYMLINK "${path}" OR IS_DIRECTORY "${path}" OR NOT EXISTS "${path}")
    continue()
  endif()
  file(REMOVE "${path}")
  message(NOTICE "removed ${SHOWN}/${relative}: this build does not make it")
endforeach()

set(complete "# The files scripts/build installed here. The next scripts/build removes those\n"
             "# of them it does not make again, and nothing else in this folder.\n")
write_manifest(complete ${made})
