# For the tests of what scripts/plot asks gnuplot to draw (cmake -P;
# SCRIPTS, WORK): a stand-in gnuplot first on PATH keeps the script it is
# given, and writes a PNG of one line.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
file(WRITE ${WORK}/bin/gnuplot [=[#!/bin/sh
cp "$1" "$KEEP"
out=$(sed -n "s/^set output '\(.*\)'$/\1/p" "$1")
printf 'PNG\n' >"$out"
]=])
file(CHMOD ${WORK}/bin/gnuplot PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# plot_with_stub(NAME args...), in a function that collects lines in
# failures: scripts/plot args... WORK/NAME.png, its gnuplot script kept as
# WORK/NAME.gp, and its plot lines in plots; when it fails, a line of
# failures says how, and the function returns.
macro(plot_with_stub name)
  execute_process(COMMAND env "PATH=${WORK}/bin:$ENV{PATH}" KEEP=${WORK}/${name}.gp ${SCRIPTS}/plot ${ARGN} ${WORK}/${name}.png
                  RESULT_VARIABLE plot_rc ERROR_VARIABLE plot_err)
  if(NOT plot_rc EQUAL 0 OR NOT EXISTS ${WORK}/${name}.gp)
    set(failures "${failures}${name}: exit ${plot_rc}: ${plot_err}\n" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${WORK}/${name}.gp plots REGEX "^plot ")
endmacro()
