# What a shipped block library is made of, beyond its sources:
# cycle_rms_shipped_library(<target> DESCRIPTION "<what the block measures>")
#
# The host loads the library into its own process, so nothing of ours may
# run there but simuser:
# - Windows: no C runtime. The entry point (src/dll_entry.cpp) only returns
#   TRUE; no TLS directory, no pseudo-relocation code, no imports. The DLL
#   is stripped and carries a version resource (product, DESCRIPTION,
#   project version, copyright, and the arrays it declares as BlockArrays:
#   src/block_arrays.h) and a preferred base address of its own,
#   derived from its name, so that several blocks in one simulator do not
#   all ask for the same address. It stays relocatable (DYNAMIC_BASE, and
#   HIGH_ENTROPY_VA on 64-bit) and its data is not executable (NX_COMPAT).
# - Linux: no start-up files either (no _init/_fini, no constructors), and
#   stripped. The hardening (stack protector, _FORTIFY_SOURCE, full RELRO,
#   BIND_NOW) is the whole build's: cmake/hardening.cmake.
# scripts/inspect-library --check proves each of these on the built file.
#
# Sanitizer and fuzz builds keep their run times' start-up code: there the
# library is left as the compiler builds it. The .so's declaration of its
# arrays, an ELF note, comes from the source (src/block_arrays.h) and is in
# every build.

set(CYCLE_RMS_PRODUCT_NAME "cycle_rms")
set(CYCLE_RMS_COPYRIGHT "Copyright (C) 2026 the cycle_rms developers")

if(WIN32)
  enable_language(RC)
endif()

# cycle_rms_declare_arrays(<target> INPUTS n OUTPUTS m [PAIRS k]): the block
# reads n inputs and writes m outputs (a power block: of k pairs), and says so in the library (src/block_arrays.h:
# an ELF note in the .so, BlockArrays in the DLL's version resource) for
# hosts such as simhost. Also for the test blocks, which declare their
# arrays as the shipped ones do.
function(cycle_rms_declare_arrays target)
  cmake_parse_arguments(PARSE_ARGV 1 arrays "" "INPUTS;OUTPUTS;PAIRS" "")
  target_compile_definitions(${target} PRIVATE CYCLE_RMS_DECLARED_INPUTS=${arrays_INPUTS}
                                               CYCLE_RMS_DECLARED_OUTPUTS=${arrays_OUTPUTS})
  if(DEFINED arrays_PAIRS)
    target_compile_definitions(${target} PRIVATE CYCLE_RMS_DECLARED_PAIRS=${arrays_PAIRS})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

# cycle_rms_version_resource(<target> DESCRIPTION "<text>"): a DLL's version
# resource (cmake/block_library.rc.in), with the arrays the target declares
# (cycle_rms_declare_arrays()), if it does.
function(cycle_rms_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 lib "" "DESCRIPTION" "")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # The version resource: the template's @...@ from here, and the file name
  # from the target once it is known.
  set(rc_target ${target})
  set(rc_file_name "$<TARGET_FILE_NAME:${target}>")
  string(REPLACE "\"" "\"\"" rc_description "${lib_DESCRIPTION}")
  set(rc_product "${CYCLE_RMS_PRODUCT_NAME}")
  set(rc_copyright "${CYCLE_RMS_COPYRIGHT}")
  set(rc_version_commas "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  file(READ ${PROJECT_SOURCE_DIR}/cmake/block_library.rc.in rc)
  string(CONFIGURE "${rc}" rc @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc CONTENT "${rc}")
endfunction()

function(cycle_rms_shipped_library target)
  cmake_parse_arguments(PARSE_ARGV 1 lib "" "DESCRIPTION" "")
  if(NOT lib_DESCRIPTION)
    message(FATAL_ERROR "cycle_rms_shipped_library(${target}): DESCRIPTION is required")
  endif()
  if(CYCLE_RMS_SANITIZE OR CYCLE_RMS_FUZZ)
    return()
  endif()

  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    # The entry point's code must be exactly "return TRUE" in every build
    # type: inspect-library checks its bytes.
    set(entry_source ${PROJECT_SOURCE_DIR}/src/dll_entry.cpp)
    set_source_files_properties(${entry_source} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS -O2)
    target_sources(${target} PRIVATE ${entry_source})

    # Preferred base: 64 KiB slots picked by a hash of the name, in a range
    # clear of the system DLLs (32-bit) or above 4 GiB (64-bit).
    string(SHA256 hash "${target}")
    string(SUBSTRING "${hash}" 0 8 hash)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      math(EXPR base "0x10000000 + (0x${hash} % 0x5000) * 0x10000" OUTPUT_FORMAT HEXADECIMAL)
      # Symbols of the 32-bit ABI carry an underscore and, for stdcall, the
      # size of the arguments.
      set(entry _cycle_rms_dll_entry@12)
      set(arch_options -Wl,--no-seh) # the DLL has no exception handlers at all
    else()
      math(EXPR base "0x200000000 + (0x${hash} % 0x100000) * 0x10000" OUTPUT_FORMAT HEXADECIMAL)
      set(entry cycle_rms_dll_entry)
      set(arch_options -Wl,--high-entropy-va)
    endif()
    target_compile_options(${target} PRIVATE -fno-ident)
    target_link_options(${target} PRIVATE
      -nostdlib -Wl,--entry=${entry} -Wl,--disable-runtime-pseudo-reloc
      -Wl,--image-base=${base} -Wl,--dynamicbase -Wl,--nxcompat ${arch_options}
      -Wl,--no-insert-timestamp -s)

    cycle_rms_version_resource(${target} DESCRIPTION "${lib_DESCRIPTION}")
  else()
    target_link_options(${target} PRIVATE -nostartfiles -s)
  endif()
endfunction()
