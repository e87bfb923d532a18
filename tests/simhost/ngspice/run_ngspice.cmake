# Writes the raw files of the netlists beside this script into OUT with
# Debian's ngspice (ngspice -b; three_plots_batch.cir also with -r), for
# the tests that read them. Without ngspice it writes none, and those
# tests report themselves skipped.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
find_program(NGSPICE ngspice)
if(NOT NGSPICE)
  message("ngspice is not installed: no raw files written")
  return()
endif()
set(dir ${CMAKE_CURRENT_LIST_DIR})
foreach(run "rectifier.cir" "three_plots.cir" "-r;three_plots_batch.raw;three_plots_batch.cir")
  list(GET run -1 netlist)
  list(REMOVE_AT run -1)
  configure_file(${dir}/${netlist} ${OUT}/${netlist} COPYONLY)
  execute_process(COMMAND ${NGSPICE} -b ${run} ${netlist} WORKING_DIRECTORY ${OUT}
                  RESULT_VARIABLE rc OUTPUT_FILE ${OUT}/${netlist}.log ERROR_FILE ${OUT}/${netlist}.log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ngspice -b ${run} ${netlist} failed (${rc}); see ${OUT}/${netlist}.log")
  endif()
endforeach()
