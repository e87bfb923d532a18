# scripts/build stopped part way (cmake -P; ROOT, WORK, CMAKE_COMMAND): what
# dist/ then holds. The scripts run from a copy of scripts/ and cmake/ in a
# folder whose path has a space and a letter that is not ASCII, with stand-ins
# first on PATH: a cmake that runs -P scripts with the real one and pretends
# to configure, build and install (each installed file says which run made
# it), and a dpkg-query that finds every package. A stand-in build can stop
# the script as Ctrl-C does (SIGINT to the script and to itself) or write to
# a pipe whose reader has gone (scripts/build 2>&1 | head -1).
#   1. A whole build with --block precise:1:333: dist/ holds its files.
#   2. Ctrl-C while win64 builds, and
#   3. the pipe closed while it builds: dist/ is as the first build left it.
#   4. Ctrl-C while dist/ is updated: the update is finished first, then the
#      script stops as Ctrl-C asks; dist/ holds the files of this build only.
#   5. A build whose file would replace a folder in dist/: refused in one
#      line, and dist/ is unchanged.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(top "${WORK}/prój x")
set(root "${top}/root")
set(bin "${top}/bin")
set(dist "${root}/dist")
file(MAKE_DIRECTORY "${root}" "${bin}")
file(COPY ${ROOT}/scripts ${ROOT}/cmake DESTINATION "${root}")
# The listing after the build: the real ones read real libraries.
foreach(tool inspect-library inspect-fmu)
  file(WRITE "${root}/scripts/${tool}" "#!/bin/sh\nexit 0\n")
endforeach()
file(WRITE "${bin}/dpkg-query" "#!/bin/sh\necho 'install ok installed'\n")
file(WRITE "${bin}/cmake" [=[#!/bin/sh
# FAKE_RUN: written into every file installed; FAKE_STOP: PRESET:INT (Ctrl-C
# while PRESET builds), PRESET:PIPE (PRESET's build writes to stderr until a
# write fails) or update:INT (Ctrl-C as dist/ is updated).
stop() { kill -INT "$PPID"; kill -INT $$; }
for a; do
  if [ "$a" = -P ]; then
    case "$*" in *dist_manifest.cmake*) [ "$FAKE_STOP" != update:INT ] || stop ;; esac
    exec "@REAL@" "$@"
  fi
done
case $1 in
  --preset)
    mkdir -p "build/$2"; : >"build/$2/extra"
    for a; do
      case $a in -DCYCLE_RMS_EXTRA_BLOCKS=*) echo "${a#*=}" | tr ';:=.-' ' ____' >"build/$2/extra" ;; esac
    done ;;
  --build)
    case $FAKE_STOP in
      "${2##*/}:INT") stop ;;
      "${2##*/}:PIPE") while echo "building ${2##*/}" >&2; do sleep 0.01; done; exit 1 ;;
    esac ;;
  --install)
    dir=$2 prefix=$4 component=$6 preset=${2##*/}
    case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
    case $preset in linux) folder=linux-x86_64 ;; *) folder=$preset ;; esac
    case $component:$preset in
      runtime:win*) files="$folder/cycle_rms.dll $folder/simhost.exe"
                    for b in $(cat "$dir/extra"); do files="$files $folder/extra_$b.dll"; done ;;
      runtime:*) files="$folder/libcycle_rms.so $folder/simhost"
                 for b in $(cat "$dir/extra"); do files="$files $folder/libextra_$b.so"; done ;;
      headers:*) files=include/cycle_rms.h ;;
      fmu:*) files="fmu/cycle_rms.fmu fmu/cycle_rms_fmi2.fmu" ;;
    esac
    : >"$dir/install_manifest_$component.txt"
    for f in $files; do
      mkdir -p "$prefix/${f%/*}"
      printf '#!/bin/sh\necho "run %s"\n' "$FAKE_RUN" >"$prefix/$f"
      chmod +x "$prefix/$f"
      echo "$prefix/$f" >>"$dir/install_manifest_$component.txt"
    done ;;
esac
]=])
file(READ "${bin}/cmake" fake)
string(REPLACE "@REAL@" "${CMAKE_COMMAND}" fake "${fake}")
file(WRITE "${bin}/cmake" "${fake}")
file(CHMOD "${bin}/cmake" "${bin}/dpkg-query" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# build(<run> <stop> [PIPED] args...): scripts/build, its exit status in
# status and its stderr in err; PIPED: its stdout and stderr into head -1.
function(build run stop)
  set(args ${ARGN})
  if(ARGV2 STREQUAL "PIPED")
    list(POP_FRONT args)
    set(shell "\"$0\" \"$@\" 2>&1 | head -1 >/dev/null; echo \"exit status \${PIPESTATUS[0]}\" >&2")
  else()
    set(shell "\"$0\" \"$@\"; echo \"exit status $?\" >&2")
  endif()
  execute_process(COMMAND env "PATH=${bin}:$ENV{PATH}" FAKE_RUN=${run} FAKE_STOP=${stop} --default-signal=PIPE
                          bash -c "${shell}" "${root}/scripts/build" ${args}
                  WORKING_DIRECTORY "${top}" OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT err MATCHES "exit status ([0-9]+)\n$")
    message(FATAL_ERROR "run ${run}: no exit status in '${err}'")
  endif()
  set(status ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
# snapshot(<out>): every file in dist/ with what it holds.
function(snapshot out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dist}" "${dist}/*")
  list(SORT files)
  set(text "")
  foreach(f IN LISTS files)
    file(READ "${dist}/${f}" content)
    string(REGEX REPLACE "^#!/bin/sh\necho \"(run [0-9]+)\"\n$" "\\1" content "${content}")
    string(APPEND text "${f}: ${content}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
# check_dist(<run> file...): sets problem unless dist/ holds exactly these
# files, each made by that run, the user's own, and a complete MANIFEST.txt
# that lists them.
function(check_dist run)
  set(names ${ARGN} MANIFEST.txt win64/cycle_rms_a.dll)
  list(SORT names)
  set(listed "")
  foreach(f IN LISTS ARGN)
    string(APPEND listed "${f}\n")
  endforeach()
  file(READ "${dist}/MANIFEST.txt" manifest)
  set(want "")
  foreach(f IN LISTS names)
    if(f STREQUAL "MANIFEST.txt")
      string(APPEND want "${f}: ${manifest}\n")
    elseif(f STREQUAL "win64/cycle_rms_a.dll")
      string(APPEND want "${f}: mine\n\n")
    else()
      string(APPEND want "${f}: run ${run}\n")
    endif()
  endforeach()
  snapshot(got)
  set(problem "" PARENT_SCOPE)
  if(NOT got STREQUAL want)
    set(problem "dist/ is\n${got}\nexpected\n${want}" PARENT_SCOPE)
  elseif(NOT manifest MATCHES "^# The files scripts/build installed here[^\n]*\n[^\n]*\n${listed}$")
    set(problem "MANIFEST.txt is\n${manifest}\nexpected a complete list of\n${listed}" PARENT_SCOPE)
  endif()
endfunction()

set(shipped fmu/cycle_rms.fmu fmu/cycle_rms_fmi2.fmu include/cycle_rms.h
            linux-aarch64/libcycle_rms.so linux-aarch64/simhost linux-x86_64/libcycle_rms.so linux-x86_64/simhost
            win32/cycle_rms.dll win32/simhost.exe win64/cycle_rms.dll win64/simhost.exe)
set(requested linux-aarch64/libextra_precise_1_333.so linux-x86_64/libextra_precise_1_333.so
              win32/extra_precise_1_333.dll win64/extra_precise_1_333.dll)
file(MAKE_DIRECTORY "${dist}/win64")
file(WRITE "${dist}/win64/cycle_rms_a.dll" "mine\n")

build(1 none --jobs 2 --block precise:1:333)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the whole build failed (exit ${status}):\n${err}")
endif()
set(files ${shipped} ${requested})
list(SORT files)
check_dist(1 ${files})
if(problem)
  message(FATAL_ERROR "the whole build: ${problem}")
endif()
snapshot(after_first)

foreach(case "2|win64:INT|130|" "3|win64:PIPE|141|PIPED")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 run)
  list(GET case 1 stop)
  list(GET case 2 code)
  list(GET case 3 piped)
  build(${run} ${stop} ${piped} --block sampled:1:50)
  snapshot(now)
  if(NOT status EQUAL code OR NOT now STREQUAL after_first)
    message(FATAL_ERROR "stopped with ${stop} (exit ${status}, expected ${code}): dist/ is\n${now}\n"
                        "and was, after the whole build:\n${after_first}\nstderr:\n${err}")
  endif()
endforeach()

build(4 update:INT)
check_dist(4 ${shipped})
if(NOT status EQUAL 130 OR problem OR NOT err MATCHES "removed dist/win64/extra_precise_1_333.dll: this build does not make it\n")
  message(FATAL_ERROR "Ctrl-C while dist/ was updated (exit ${status}, expected 130): ${problem}\nstderr:\n${err}")
endif()

# A file of the build would replace a folder: one line, and dist/ unchanged.
file(REMOVE "${dist}/win32/simhost.exe")
file(MAKE_DIRECTORY "${dist}/win32/simhost.exe")
snapshot(before)
build(5 none)
snapshot(after)
set(line "${root}/scripts/build: updating dist/ failed: dist/win32/simhost.exe is not a regular file: it was left as it is, and so was everything else in dist (move it away, then build again)")
string(FIND "${err}" "linux-aarch64\n${line}\nexit status 1\n" at)
if(NOT status EQUAL 1 OR NOT after STREQUAL before OR at EQUAL -1)
  message(FATAL_ERROR "a build that would replace a folder (exit ${status}, expected 1): stderr\n${err}\ndist/ before\n${before}\nafter\n${after}")
endif()
file(REMOVE_RECURSE ${WORK})
