# A fresh build folder (as in a new clone) configured with requests that
# equal the test suite's own blocks (precise:1:400, sampled:1:400,
# precise:1:64, precise:2:track, precise:1:64:refresh=4), a shipped block,
# one block twice in two spellings, and windows that follow the line with
# options (a tracking range, a refresh and a first output); the
# blocks asked for are then built, and nothing else (cmake -P; ROOT, WORK,
# GENERATOR, CXX).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(requests "precise:1:400;precise:1:64;sampled:1:400;sampled:1:60;precise:1:400.0;precise:2:track;precise:1:64:refresh=4;precise:1:track=40-70:start=running;precise:3:input=40.0-70")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${WORK} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
                        -DCMAKE_BUILD_TYPE=Release "-DCYCLE_RMS_EXTRA_BLOCKS=${requests}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with CYCLE_RMS_EXTRA_BLOCKS=${requests} failed:\n${err}")
endif()
set(targets cycle_rms_precise_400hz cycle_rms_precise_64hz cycle_rms_400hz cycle_rms_precise_2ch_track
            cycle_rms_precise_r4_64hz cycle_rms_precise_track_40-70hz_running cycle_rms_precise_3ph_fin_40-70hz)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${targets}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${targets} failed:\n${out}${err}")
endif()
foreach(target IN LISTS targets)
  if(NOT EXISTS ${WORK}/bin/lib${target}.so)
    message(FATAL_ERROR "${WORK}/bin/lib${target}.so was not built")
  endif()
endforeach()
# Installed as the shipped ones are: the request's, under its own name.
file(READ ${WORK}/src/cmake_install.cmake install)
foreach(target IN LISTS targets)
  if(NOT install MATCHES "/lib${target}\\.so\"")
    message(FATAL_ERROR "lib${target}.so is not installed with the runtime")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
