# cmake -P cmake/check_block_requests.cmake -- REQUEST...
#
# Checks block requests with the parser the build itself uses
# (cmake/block_request.cmake), configuring nothing: scripts/build runs it
# before any build folder is touched. Prints to stderr, one line each,
#   block<TAB>canonical request<TAB>library name<TAB>description
# for the requests, each block once in the order first asked for; or, at the
# first bad request, the one line
#   error<TAB>what is wrong
# and nothing else. Exits 0 either way: a failure of cmake itself is all
# that makes it exit otherwise.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/block_request.cmake)

set(first 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(CMAKE_ARGV${i} STREQUAL "--")
    math(EXPR first "${i} + 1")
    break()
  endif()
endforeach()

set(lines "")
set(seen "")
if(first GREATER 0 AND first LESS CMAKE_ARGC)
  foreach(i RANGE ${first} ${last})
    cycle_rms_parse_block("${CMAKE_ARGV${i}}" r)
    if(NOT r_ERROR STREQUAL "")
      message(NOTICE "error\t${r_ERROR}")
      return()
    endif()
    if(NOT r_CANONICAL IN_LIST seen)
      list(APPEND seen "${r_CANONICAL}")
      string(APPEND lines "block\t${r_CANONICAL}\t${r_NAME}\t${r_DESCRIPTION}\n")
    endif()
  endforeach()
endif()
if(NOT lines STREQUAL "")
  string(REGEX REPLACE "\n$" "" lines "${lines}")
  message(NOTICE "${lines}")
endif()
