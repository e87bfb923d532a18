# A build folder configured with a good request, then given a bad one: that
# configure fails with one line naming the field, the folder keeps the good
# list, and the next configure of the tests (as scripts/test runs it, with
# no -D) goes through (cmake -P; ROOT, WORK, GENERATOR, CXX).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
function(configure expect_rc)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${WORK} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
                          -DCMAKE_BUILD_TYPE=Release -DCYCLE_RMS_TESTS=ON ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if((expect_rc EQUAL 0) AND NOT (rc EQUAL 0))
    message(FATAL_ERROR "configuring with '${ARGN}' failed:\n${err}")
  elseif(NOT (expect_rc EQUAL 0) AND (rc EQUAL 0))
    message(FATAL_ERROR "configuring with '${ARGN}' went through")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()
function(expect_cached value)
  file(STRINGS ${WORK}/CMakeCache.txt line REGEX "^CYCLE_RMS_EXTRA_BLOCKS:")
  if(NOT line STREQUAL "CYCLE_RMS_EXTRA_BLOCKS:STRING=${value}")
    message(FATAL_ERROR "after a refused request the cache holds '${line}', not '${value}'")
  endif()
endfunction()

configure(0 -DCYCLE_RMS_EXTRA_BLOCKS=precise:3:400)
foreach(bad "precise:0:60" "precise:1:1e9" "nonsense")
  configure(1 -DCYCLE_RMS_EXTRA_BLOCKS=${bad})
  set(refusal "${err}")
  expect_cached(precise:3:400)
  configure(0)
  if(NOT refusal MATCHES "CYCLE_RMS_EXTRA_BLOCKS: ${bad}: [^\n]*\n")
    message(FATAL_ERROR "configuring with ${bad}: no line naming it:\n${refusal}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
