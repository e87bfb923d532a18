# scripts/plot and frequency columns (cmake -P; SCRIPTS, WORK): a tracked
# block's CSV (one output more than inputs) and, with --frequency in1,out1, a
# frequency-input block's: each frequency is drawn in the top panel against
# the right-hand axis, and in no other panel; the voltages keep the left
# axis. A stand-in gnuplot first on PATH keeps the script it is given.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
file(WRITE ${WORK}/bin/gnuplot [=[#!/bin/sh
cp "$1" "$KEEP"
out=$(sed -n "s/^set output '\(.*\)'$/\1/p" "$1")
printf 'PNG\n' >"$out"
]=])
file(CHMOD ${WORK}/bin/gnuplot PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK}/track.csv "time,in0,out0,out1\n0,0,0,0\n0.01,325,0,0\n0.02,0,230,50\n0.03,-325,230,50\n0.04,0,229,50.1\n")
file(WRITE ${WORK}/fin.csv "time,in0,in1,out0,out1\n0,0,50,0,0\n0.01,325,50,0,0\n0.02,0,50,230,50\n0.03,-325,50,230,50\n")

set(failures "")
# case(<name> <frequency curves> args...): the curves as <CSV index>.<column>.
function(case name frequencies)
  execute_process(COMMAND env "PATH=${WORK}/bin:$ENV{PATH}" KEEP=${WORK}/${name}.gp ${SCRIPTS}/plot ${ARGN} ${WORK}/${name}.png
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/${name}.gp)
    set(failures "${failures}${name}: exit ${rc}: ${err}\n" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${WORK}/${name}.gp plots REGEX "^plot ")
  list(GET plots 0 top)
  list(GET plots 1 bottom)
  file(READ ${WORK}/${name}.gp script)
  if(NOT script MATCHES "\nset y2label 'frequency / Hz'\n")
    string(APPEND failures "${name}: no frequency axis\n")
  endif()
  set(seen "")
  string(REGEX MATCHALL "'[^']+\\.dat' using [^']+'#[0-9a-f]+' title '[^']*'" curves "${top}")
  foreach(curve IN LISTS curves)
    string(REGEX MATCH "/([0-9]+)\\.[a-z]+([0-9]+)\\.dat'" id "${curve}")
    set(id "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
    list(APPEND seen ${id})
    if(id IN_LIST frequencies AND NOT curve MATCHES " axes x1y2 ")
      string(APPEND failures "${name}: frequency ${id} on the left axis: ${curve}\n")
    elseif(NOT id IN_LIST frequencies AND curve MATCHES " axes x1y2 ")
      string(APPEND failures "${name}: ${id} on the frequency axis: ${curve}\n")
    endif()
  endforeach()
  foreach(id IN LISTS frequencies)
    string(REPLACE "." ";" parts "${id}")
    list(GET parts 0 csv)
    list(GET parts 1 column)
    if(NOT id IN_LIST seen)
      string(APPEND failures "${name}: frequency ${id} is not drawn\n")
    endif()
    if(bottom MATCHES "/${csv}\\.[a-z]+${column}\\.dat'")
      string(APPEND failures "${name}: frequency ${id} in the zoomed panel\n")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

case(track "0.4" ${WORK}/track.csv)
case(fin "0.3;0.5" --frequency in1,out1 ${WORK}/fin.csv)
# Several CSVs: only the first one's inputs are drawn.
case(both "0.3;0.5;1.4" --frequency in1,out1 ${WORK}/fin.csv ${WORK}/track.csv)
if(failures)
  message(FATAL_ERROR "scripts/plot, frequency columns:\n${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
