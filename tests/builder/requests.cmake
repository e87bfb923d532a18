# Block requests as scripts/build takes them (cmake -P; ROOT, WORK).
# Good requests: the blocks cmake/check_block_requests.cmake makes of them
# (the parser the build uses), each once, canonical, with its library name.
# Bad requests: scripts/build's exact one line, exit 2 as for any wrong
# argument, and no configure: a stand-in cmake first on PATH runs -P scripts
# and records anything else. A wrong command line is a usage error, whose
# line also points to --help. Each line starts with the script's path as it
# was called.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# requests, then the blocks expected: canonical=name, ... in order.
set(good
  "precise:1:400|precise:1:400=cycle_rms_precise_400hz"
  "sampled:1:59.5 sampled:1:59.50|sampled:1:59.5=cycle_rms_59p5hz"
  "sampled:1:60.0 sampled:1:60 sampled:01:060|sampled:1:60=cycle_rms"
  "precise:3:50|precise:3:50=cycle_rms_precise_3ph_50hz"
  "precise:99:100000 sampled:2:1|precise:99:100000=cycle_rms_precise_99ch_100000hz,sampled:2:1=cycle_rms_2ch_1hz"
  "sampled:1:1.000001 sampled:1:0059.500000|sampled:1:1.000001=cycle_rms_1p000001hz,sampled:1:59.5=cycle_rms_59p5hz"
  "precise:1:64 sampled:1:400 precise:1:400 precise:1:64.0|precise:1:64=cycle_rms_precise_64hz,sampled:1:400=cycle_rms_400hz,precise:1:400=cycle_rms_precise_400hz"
  "precise:1:input precise:1:input=1-100000 precise:3:input=40-70.0|precise:1:input=cycle_rms_precise_fin,precise:3:input=40-70=cycle_rms_precise_3ph_fin_40-70hz"
  "precise:1:track precise:1:track=5-1000 precise:2:track=40.50-70|precise:1:track=cycle_rms_precise_track,precise:2:track=40.5-70=cycle_rms_precise_2ch_track_40p5-70hz"
  "precise:1:60:refresh=2 precise:1:60:refresh=1 precise:1:60:refresh=02|precise:1:60:refresh=2=cycle_rms_precise_half,precise:1:60=cycle_rms_precise"
  "precise:3:50:start=running:refresh=4 precise:3:50:refresh=4:start=running|precise:3:50:refresh=4:start=running=cycle_rms_precise_3ph_r4_running_50hz"
  "precise:1:input:refresh=4 precise:3:input=40-70:refresh=1024 precise:1:track:refresh=2 precise:1:track:refresh=1|precise:1:input:refresh=4=cycle_rms_precise_fin_r4,precise:3:input=40-70:refresh=1024=cycle_rms_precise_3ph_fin_40-70hz_r1024,precise:1:track:refresh=2=cycle_rms_precise_track_half,precise:1:track=cycle_rms_precise_track"
  "precise:1:track:filter=off precise:3:track=40-70:refresh=2:filter=off precise:1:track:filter=on power:1:track:filter=off|precise:1:track:filter=off=cycle_rms_precise_track_raw,precise:3:track=40-70:filter=off:refresh=2=cycle_rms_precise_3ph_track_raw_40-70hz_half,precise:1:track=cycle_rms_precise_track,power:1:track:filter=off=cycle_power_track_raw"
  "precise:1:60:start=230.50 precise:1:60:start=0 precise:1:input:start=0.0|precise:1:60:start=230.5=cycle_rms_precise_start230p5,precise:1:60=cycle_rms_precise,precise:1:input=cycle_rms_precise_fin"
  "precise:1:60:start=000123456789012345.1234560|precise:1:60:start=123456789012345.123456=cycle_rms_precise_start123456789012345p123456"
  "precise:1:input=50-50|precise:1:input=50-50=cycle_rms_precise_fin_50-50hz")
foreach(case IN LISTS good)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 requests)
  list(GET case 1 expected)
  separate_arguments(requests)
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${ROOT}/cmake/check_block_requests.cmake -- ${requests}
                  RESULT_VARIABLE rc ERROR_VARIABLE out)
  string(REGEX REPLACE "block\t([^\t]+)\t([^\t]+)\t[^\n]*\n" "\\1=\\2," got "${out}")
  string(REGEX REPLACE ",$" "" got "${got}")
  if(NOT rc EQUAL 0 OR NOT got STREQUAL expected)
    fail("${requests}: got '${out}' (exit ${rc}), expected blocks ${expected}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -P ${ROOT}/cmake/check_block_requests.cmake -- precise:3:400
                ERROR_VARIABLE out)
set(expected "block\tprecise:3:400\tcycle_rms_precise_3ph_400hz\tCycle RMS block, precise method (integral over time), 3 channels, 400 Hz\n")
if(NOT out STREQUAL expected)
  fail("precise:3:400: got '${out}', expected '${expected}'")
endif()

# The stand-in cmake.
set(fake ${WORK}/bin/cmake)
file(WRITE ${fake} "#!/bin/sh
if [ \"$1\" = -P ]; then exec \"${CMAKE_COMMAND}\" \"$@\"; fi
echo \"$*\" >> \"${WORK}/configured\"
exit 1
")
file(CHMOD ${fake} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# arguments (split at '|'), then the one line expected on stderr.
set(hz "must be a plain decimal number from 1 to 100000")
set(channels "must be a whole number from 1 to 99")
set(syntax "expected METHOD:CHANNELS:WINDOW[:OPTION...], for example precise:3:400, precise:1:track or power:3:50")
set(bad
  "--block|precise:1:1e9|--block precise:1:1e9: HZ 1e9 ${hz}"
  "--block|precise:1:1e5|--block precise:1:1e5: HZ 1e5 ${hz}"
  "--block|precise:1:-60|--block precise:1:-60: HZ -60 ${hz}"
  "--block|precise:1:nan|--block precise:1:nan: HZ nan ${hz}"
  "--block|sampled:1:inf|--block sampled:1:inf: HZ inf ${hz}"
  "--block|sampled:1:0.5|--block sampled:1:0.5: HZ 0.5 ${hz}"
  "--block|sampled:1:0|--block sampled:1:0: HZ 0 ${hz}"
  "--block|sampled:1:100000.5|--block sampled:1:100000.5: HZ 100000.5 ${hz}"
  "--block|sampled:1:100001|--block sampled:1:100001: HZ 100001 ${hz}"
  "--block|sampled:1:99999999999999999999|--block sampled:1:99999999999999999999: HZ 99999999999999999999 ${hz}"
  "--block|sampled:1:60.|--block sampled:1:60.: HZ 60. ${hz}"
  "--block|sampled:1:+60|--block sampled:1:+60: HZ +60 ${hz}"
  "--block|sampled:1:|--block sampled:1:: HZ '' ${hz}"
  "--block|sampled:1:59.1234567|--block sampled:1:59.1234567: HZ 59.1234567 must have at most 6 decimals"
  "--block|precise:0:60|--block precise:0:60: CHANNELS 0 ${channels}"
  "--block|precise:100:60|--block precise:100:60: CHANNELS 100 ${channels}"
  "--block|precise:99999999999999999999:60|--block precise:99999999999999999999:60: CHANNELS 99999999999999999999 ${channels}"
  "--block|precise:1.5:60|--block precise:1.5:60: CHANNELS 1.5 ${channels}"
  "--block|precise:-3:60|--block precise:-3:60: CHANNELS -3 ${channels}"
  "--block|exact:1:60|--block exact:1:60: METHOD exact must be sampled, precise, mean, rectified or power"
  "--block|Precise:1:60|--block Precise:1:60: METHOD Precise must be sampled, precise, mean, rectified or power"
  "--block|precise:1|--block precise:1: ${syntax}"
  "--block|precise:1:60:frobnicate=4|--block precise:1:60:frobnicate=4: option frobnicate=4 is not known (the options are filter=on or filter=off, refresh=M and start=0, start=VALUE or start=running)"
  "--block|precise:1:60:refresh=0|--block precise:1:60:refresh=0: option refresh=0: M must be a whole number from 1 to 1024"
  "--block|precise:1:60:refresh=1025|--block precise:1:60:refresh=1025: option refresh=1025: M must be a whole number from 1 to 1024"
  "--block|precise:1:60:refresh=2:refresh=4|--block precise:1:60:refresh=2:refresh=4: option refresh is given twice"
  "--block|precise:1:60:start=1234567890123456|--block precise:1:60:start=1234567890123456: option start=1234567890123456: the start value must have at most 15 digits before the point and 6 after it"
  "--block|precise:1:60:start=1.1234567|--block precise:1:60:start=1.1234567: option start=1.1234567: the start value must have at most 15 digits before the point and 6 after it"
  "--block|precise:1:60:start=-1|--block precise:1:60:start=-1: option start=-1: a negative first value is for mean and power only"
  "--block|rectified:1:60:start=-1|--block rectified:1:60:start=-1: option start=-1: a negative first value is for mean and power only"
  "--block|mean:1:60:start=--1|--block mean:1:60:start=--1: option start=--1: the start must be 0, running, or a plain decimal value, like 230 (negative for mean and power only)"
  "--block|power:100:60|--block power:100:60: CHANNELS 100 ${channels}"
  "--block|power:1:track:refresh=3|--block power:1:track:refresh=3: option refresh=3: with track, M must be 1 or 2 (2: at every zero crossing)"
  "--block|sampled:1:60:refresh=2|--block sampled:1:60:refresh=2: option refresh=2: more than one refresh a window is for the precise method only"
  "--block|sampled:1:60:start=230|--block sampled:1:60:start=230: option start=230: another first output than 0 is for the precise method only"
  "--block|sampled:1:input|--block sampled:1:input: WINDOW input: windows that follow the line are for the precise method only"
  "--block|precise:1:track:refresh=3|--block precise:1:track:refresh=3: option refresh=3: with track, M must be 1 or 2 (2: at every zero crossing)"
  "--block|precise:1:track:refresh=4|--block precise:1:track:refresh=4: option refresh=4: with track, M must be 1 or 2 (2: at every zero crossing)"
  "--block|precise:1:60:filter=off|--block precise:1:60:filter=off: option filter=off: the sync filter is on tracked windows only (WINDOW track)"
  "--block|precise:1:input:filter=off|--block precise:1:input:filter=off: option filter=off: the sync filter is on tracked windows only (WINDOW track)"
  "--block|precise:1:track:filter=no|--block precise:1:track:filter=no: option filter=no: the filter must be on or off"
  "--block|precise:1:track=70-40|--block precise:1:track=70-40: track range 70-40: F_MIN must be below F_MAX"
  "--block|precise:1:track=50-50|--block precise:1:track=50-50: track range 50-50: F_MIN must be below F_MAX"
  "--block|precise:1:input=60.5-59.5|--block precise:1:input=60.5-59.5: input range 60.5-59.5: F_MIN must not be above F_MAX"
  "--block|precise:1:input=0-70|--block precise:1:input=0-70: F_MIN 0 ${hz}"
  "--block|precise:1:input=40|--block precise:1:input=40: input range 40 must be F_MIN-F_MAX in Hz, for example input=40-70"
  "--block|precise:1:tracked|--block precise:1:tracked: HZ tracked ${hz}"
  "--block|precise:1:60,sampled:1:50|--block precise:1:60,sampled:1:50: HZ 60,sampled ${hz}"
  "--block=precise:0:60|--block precise:0:60: CHANNELS 0 ${channels}"
  "--block|precise:1:400|--block|sampled:1:1e9|--block sampled:1:1e9: HZ 1e9 ${hz}"
  "--block|USAGE --block needs METHOD:CHANNELS:WINDOW, for example precise:3:400"
  "--frobnicate|USAGE unknown option --frobnicate"
  "stray|USAGE unexpected argument stray"
  "--jobs|0|USAGE --jobs 0: N must be a whole number from 1 to 1024"
  "--jobs=1025|USAGE --jobs 1025: N must be a whole number from 1 to 1024"
  "--jobs|4x|USAGE --jobs 4x: N must be a whole number from 1 to 1024"
  "--jobs|USAGE --jobs needs N, the number of files to compile at a time")
# refused(expected args...), or with EMPTY_BLOCK for --block "" (CMake
# drops an empty argument from a list); "USAGE line": a usage error, whose
# line ends with the pointer to --help.
set(build ${ROOT}/scripts/build)
function(refused expected)
  if(expected MATCHES "^USAGE (.*)$")
    set(expected "${CMAKE_MATCH_1} (see ${build} --help)")
  endif()
  if(ARGV1 STREQUAL "EMPTY_BLOCK")
    execute_process(COMMAND env "PATH=${WORK}/bin:$ENV{PATH}" ${ROOT}/scripts/build --block ""
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(case "--block ''")
  else()
    execute_process(COMMAND env "PATH=${WORK}/bin:$ENV{PATH}" ${ROOT}/scripts/build ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(case "${ARGN}")
  endif()
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT err STREQUAL "${build}: ${expected}\n")
    fail("scripts/build ${case}: exit ${rc}, stdout '${out}', stderr '${err}'; expected exit 2 and '${build}: ${expected}'")
  endif()
  if(EXISTS ${WORK}/configured)
    file(READ ${WORK}/configured calls)
    fail("scripts/build ${case} ran cmake ${calls}")
    file(REMOVE ${WORK}/configured)
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
foreach(case IN LISTS bad)
  string(REPLACE "|" ";" case "${case}")
  list(POP_BACK case expected)
  refused("${expected}" ${case})
endforeach()
# An empty request; and a ';' in one, which is no list separator: the whole
# field is refused.
refused("--block '': ${syntax}" EMPTY_BLOCK)
refused("--block precise:1:60;sampled:1:50: HZ 60;sampled ${hz}" --block "precise:1:60\;sampled:1:50")

# --help: the usage on stdout, exit 0; a failed write of it, exit 1.
execute_process(COMMAND ${ROOT}/scripts/build --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: scripts/build \\[--block METHOD:CHANNELS:WINDOW\\[:OPTION\\.\\.\\.\\]\\]\\.\\.\\. \\[--jobs N\\] \\[--help\\]\n.*MANIFEST"
   OR NOT err STREQUAL "")
  fail("scripts/build --help: exit ${rc}, stdout '${out}', stderr '${err}'")
endif()
execute_process(COMMAND ${ROOT}/scripts/build --help RESULT_VARIABLE rc OUTPUT_FILE /dev/full ERROR_VARIABLE err)
if(rc EQUAL 0)
  fail("scripts/build --help > /dev/full: exit 0")
endif()

if(failures)
  message(FATAL_ERROR "block requests:\n${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
