# cmake -DEXTRACTED=dir -DWORK=dir -DINSPECT=scripts/inspect-fmu -P layout_rejects.cmake
#
# The layout check must refuse archives that are wrong: each case repacks the
# unpacked FMI 3.0 archive with one fault and expects inspect-fmu --check to
# fail with the message that names it.
cmake_minimum_required(VERSION 3.25)
set(cases
  "extra_file|unexpected entry notes.txt"
  "extra_file_in_sources|unexpected entry sources/notes.txt"
  "missing_documentation|no documentation/index.html"
  "missing_build_description|no sources/buildDescription.xml"
  "missing_source|sources/fmi3.cpp, named in sources/buildDescription.xml, is missing"
  "missing_binary|no binaries/x86-windows/cycle_rms.dll"
  "fmi2_binary|exports differ from FMI 3.0"
  "wrong_architecture|is pei-x86-64, expected pei-i386"
  "arm_binary_as_x86_64|x86_64-linux/cycle_rms.so is elf64-littleaarch64, expected elf64-x86-64"
  "x86_64_binary_as_arm|aarch64-linux/cycle_rms.so is elf64-x86-64, expected elf64-littleaarch64")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 expected)
  set(stage ${WORK}/${name})
  file(REMOVE_RECURSE ${stage})
  file(COPY ${EXTRACTED}/fmi3/ DESTINATION ${stage})
  if(name STREQUAL "extra_file")
    file(WRITE ${stage}/notes.txt "not part of an FMU\n")
  elseif(name STREQUAL "extra_file_in_sources")
    file(WRITE ${stage}/sources/notes.txt "not a source\n")
  elseif(name STREQUAL "missing_documentation")
    file(REMOVE_RECURSE ${stage}/documentation)
  elseif(name STREQUAL "missing_build_description")
    file(REMOVE ${stage}/sources/buildDescription.xml)
  elseif(name STREQUAL "missing_source")
    file(REMOVE ${stage}/sources/fmi3.cpp)
  elseif(name STREQUAL "missing_binary")
    file(REMOVE_RECURSE ${stage}/binaries/x86-windows)
  elseif(name STREQUAL "fmi2_binary")
    file(COPY_FILE ${EXTRACTED}/fmi2/binaries/linux64/cycle_rms.so ${stage}/binaries/x86_64-linux/cycle_rms.so)
  elseif(name STREQUAL "wrong_architecture")
    file(COPY_FILE ${EXTRACTED}/fmi3/binaries/x86_64-windows/cycle_rms.dll ${stage}/binaries/x86-windows/cycle_rms.dll)
  elseif(name STREQUAL "arm_binary_as_x86_64")
    file(COPY_FILE ${EXTRACTED}/fmi3/binaries/aarch64-linux/cycle_rms.so ${stage}/binaries/x86_64-linux/cycle_rms.so)
  elseif(name STREQUAL "x86_64_binary_as_arm")
    file(COPY_FILE ${EXTRACTED}/fmi3/binaries/x86_64-linux/cycle_rms.so ${stage}/binaries/aarch64-linux/cycle_rms.so)
  endif()
  file(GLOB entries RELATIVE ${stage} ${stage}/*)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${WORK}/${name}.fmu --format=zip ${entries}
                  WORKING_DIRECTORY ${stage})
  execute_process(COMMAND ${INSPECT} --check ${WORK}/${name}.fmu RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  string(FIND "${err}" "${expected}" at)
  if(code EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${name}: expected a failure naming '${expected}', got exit ${code}: ${err}")
    set(failed 1)
  endif()
endforeach()
