# cmake -DDIST=<folder> -DINSTALLED=<install manifest>[;...] [-DSHOWN=<name>]
#       -P cmake/dist_manifest.cmake
#
# After scripts/build has installed everything into DIST: DIST/MANIFEST.txt
# becomes the list of the files this build installed (read from the install
# manifests cmake --install wrote), and each file the previous MANIFEST.txt
# listed that this build did not make is removed. Nothing else in DIST is
# touched: files of a user's own (copies of a block, one per instance) stay,
# and so does a listed path that is no longer a regular file of ours (a
# folder or a symbolic link). Removed files are named on stderr, as
# SHOWN/<path> (SHOWN defaults to DIST).
cmake_minimum_required(VERSION 3.25)
if(NOT DIST OR NOT IS_DIRECTORY "${DIST}")
  message(FATAL_ERROR "DIST=${DIST}: not a folder")
endif()
get_filename_component(DIST "${DIST}" ABSOLUTE)
if(NOT DEFINED SHOWN)
  set(SHOWN "${DIST}")
endif()
set(manifest "${DIST}/MANIFEST.txt")

# A path in a manifest that may name a file of ours: relative, inside DIST.
set(own_path "^[A-Za-z0-9_+.-]+(/[A-Za-z0-9_+.-]+)*$")
set(dot_part "(^|/)\\.\\.?(/|$)")

set(made "")
foreach(list_file IN LISTS INSTALLED)
  if(NOT EXISTS "${list_file}")
    message(FATAL_ERROR "${list_file}: no such install manifest")
  endif()
  file(STRINGS "${list_file}" paths)
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH relative "${DIST}" "${path}")
    if(NOT relative MATCHES "${own_path}" OR relative MATCHES "${dot_part}")
      message(FATAL_ERROR "${list_file}: ${path} is not a file in ${DIST}")
    endif()
    list(APPEND made "${relative}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES made)
list(SORT made)

set(previous "")
if(EXISTS "${manifest}" AND NOT IS_DIRECTORY "${manifest}")
  file(STRINGS "${manifest}" previous REGEX "^[^#]")
endif()
foreach(relative IN LISTS previous)
  if(relative IN_LIST made OR NOT relative MATCHES "${own_path}" OR relative MATCHES "${dot_part}")
    continue()
  endif()
  set(path "${DIST}/${relative}")
  if(IS_SYMLINK "${path}" OR IS_DIRECTORY "${path}" OR NOT EXISTS "${path}")
    continue()
  endif()
  file(REMOVE "${path}")
  message(NOTICE "removed ${SHOWN}/${relative}: this build does not make it")
endforeach()

# Written beside, then renamed over the old list: never half a list.
set(text "# The files scripts/build installed here. The next scripts/build removes those\n"
         "# of them it does not make again, and nothing else in this folder.\n")
foreach(relative IN LISTS made)
  list(APPEND text "${relative}\n")
endforeach()
string(JOIN "" text ${text})
file(WRITE "${manifest}.tmp" "${text}")
file(RENAME "${manifest}.tmp" "${manifest}")
