# A request for a block library, as scripts/build --block, the cache variable
# CYCLE_RMS_EXTRA_BLOCKS and add_cycle_rms_block() take it:
#
#   METHOD:CHANNELS:WINDOW[:KEY=VALUE...]
#
#   METHOD    sampled or precise
#   CHANNELS  a whole number from 1 to 99
#   WINDOW    the line frequency HZ: a plain decimal number from 1 to 100000
#             with at most 6 decimals (one cycle of it is the window)
#   KEY=VALUE options of the block; none are defined yet
#
# Each field is checked and brought to one spelling, the canonical request:
# 059.50 Hz is 59.5, 60.0 is 60, 03 channels are 3. Equal requests are one
# block, and the library's name follows from the canonical request alone.
#
# This file is the one place that knows the syntax. src/CMakeLists.txt
# includes it; cmake/check_block_requests.cmake runs it as a script, so that
# scripts/build refuses a request with one line before it configures anything.
# New window kinds go in _cycle_rms_block_window(), new options in
# _cycle_rms_block_option() (and their part of the name in
# _cycle_rms_block_name()).

# The limits, set where the parser runs (the functions below are called from
# other directories, which do not see this file's variables).
macro(_cycle_rms_block_limits)
  set(CYCLE_RMS_BLOCK_MAX_CHANNELS 99)
  set(CYCLE_RMS_BLOCK_MAX_HZ 100000)
  set(CYCLE_RMS_BLOCK_HZ_DECIMALS 6)
endmacro()

# The field checks: each sets <out> to the field's canonical form, or
# <error> to one line naming the field, its value and what it may be (an
# empty value shown as '').
function(_cycle_rms_block_shown value out)
  if(value STREQUAL "")
    set(${out} "''" PARENT_SCOPE)
  else()
    set(${out} "${value}" PARENT_SCOPE)
  endif()
endfunction()

function(_cycle_rms_block_method value out error)
  _cycle_rms_block_shown("${value}" shown)
  if(value MATCHES "^(sampled|precise)$")
    set(${out} "${value}" PARENT_SCOPE)
  else()
    set(${error} "METHOD ${shown} must be sampled or precise" PARENT_SCOPE)
  endif()
endfunction()

function(_cycle_rms_block_channels value out error)
  _cycle_rms_block_shown("${value}" shown)
  set(message "CHANNELS ${shown} must be a whole number from 1 to ${CYCLE_RMS_BLOCK_MAX_CHANNELS}")
  if(NOT value MATCHES "^[0-9]+$")
    set(${error} "${message}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^0+" "" n "${value}")
  string(LENGTH "${n}" digits)
  if(n STREQUAL "" OR digits GREATER 2 OR n GREATER CYCLE_RMS_BLOCK_MAX_CHANNELS)
    set(${error} "${message}" PARENT_SCOPE)
  else()
    set(${out} "${n}" PARENT_SCOPE)
  endif()
endfunction()

# WINDOW: today only a line frequency. Compared as decimal text, never as a
# double, so that every number in range is taken exactly as written.
function(_cycle_rms_block_window value out error)
  _cycle_rms_block_shown("${value}" shown)
  set(message "HZ ${shown} must be a plain decimal number from 1 to ${CYCLE_RMS_BLOCK_MAX_HZ}")
  if(NOT value MATCHES "^([0-9]+)(\\.([0-9]+))?$")
    set(${error} "${message}" PARENT_SCOPE)
    return()
  endif()
  set(whole "${CMAKE_MATCH_1}")
  set(fraction "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "^0+" "" whole "${whole}")
  string(REGEX REPLACE "0+$" "" fraction "${fraction}")
  string(LENGTH "${whole}" digits)
  string(LENGTH "${CYCLE_RMS_BLOCK_MAX_HZ}" max_digits)
  if(whole STREQUAL "" OR digits GREATER max_digits OR whole GREATER CYCLE_RMS_BLOCK_MAX_HZ
     OR (whole EQUAL CYCLE_RMS_BLOCK_MAX_HZ AND NOT fraction STREQUAL ""))
    set(${error} "${message}" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${fraction}" decimals)
  if(decimals GREATER CYCLE_RMS_BLOCK_HZ_DECIMALS)
    set(${error} "HZ ${shown} must have at most ${CYCLE_RMS_BLOCK_HZ_DECIMALS} decimals" PARENT_SCOPE)
    return()
  endif()
  if(fraction STREQUAL "")
    set(${out} "${whole}" PARENT_SCOPE)
  else()
    set(${out} "${whole}.${fraction}" PARENT_SCOPE)
  endif()
endfunction()

# KEY=VALUE: no option is defined yet.
function(_cycle_rms_block_option value out error)
  _cycle_rms_block_shown("${value}" shown)
  set(${error} "option ${shown} is not known (METHOD:CHANNELS:HZ takes none)" PARENT_SCOPE)
endfunction()

# The library's name: cycle_rms[_precise][_3ph | _<n>ch][_<f>hz], with
# nothing for the sampled method, one channel and 60 Hz, and a '.' in f
# written as 'p' (59.5 Hz is _59p5hz).
function(_cycle_rms_block_name method channels hz out)
  set(name cycle_rms)
  if(method STREQUAL "precise")
    string(APPEND name _precise)
  endif()
  if(channels EQUAL 3)
    string(APPEND name _3ph)
  elseif(channels GREATER 1)
    string(APPEND name _${channels}ch)
  endif()
  if(NOT hz STREQUAL "60")
    string(REPLACE "." "p" hz_name "${hz}")
    string(APPEND name _${hz_name}hz)
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# cycle_rms_parse_block(<request> <prefix>): sets <prefix>_ERROR to one line
# that starts with the request (unprintable characters shown as '?') and
# names the field that is wrong; or, when the request is good, clears it and
# sets <prefix>_CANONICAL, _NAME, _DESCRIPTION, _METHOD, _CHANNELS and _HZ.
function(cycle_rms_parse_block request prefix)
  _cycle_rms_block_limits()
  foreach(var ERROR CANONICAL NAME DESCRIPTION METHOD CHANNELS HZ)
    unset(${prefix}_${var} PARENT_SCOPE)
  endforeach()
  string(REGEX REPLACE "[^ -~]" "?" shown "${request}")
  if(request STREQUAL "")
    set(shown "''")
  endif()
  set(syntax "expected METHOD:CHANNELS:HZ, for example precise:3:400")
  if(request MATCHES "[^ -~]")
    set(${prefix}_ERROR "${shown}: holds a character that is not printable ASCII; ${syntax}" PARENT_SCOPE)
    return()
  endif()

  # The fields, split at ':' by hand: a field may hold any character
  # (even the ';' of a CMake list) and is then refused by its own check.
  set(count 0)
  set(rest "${request}")
  set(at 0)
  while(at GREATER -1)
    string(FIND "${rest}" ":" at)
    if(at EQUAL -1)
      set(field${count} "${rest}")
    else()
      string(SUBSTRING "${rest}" 0 ${at} field${count})
      math(EXPR next "${at} + 1")
      string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    math(EXPR count "${count} + 1")
  endwhile()
  if(count LESS 3)
    set(${prefix}_ERROR "${shown}: ${syntax}" PARENT_SCOPE)
    return()
  endif()

  set(error "")
  _cycle_rms_block_method("${field0}" method error)
  if(error STREQUAL "")
    _cycle_rms_block_channels("${field1}" channels error)
  endif()
  if(error STREQUAL "")
    _cycle_rms_block_window("${field2}" hz error)
  endif()
  set(options "")
  set(i 3)
  while(error STREQUAL "" AND i LESS count)
    _cycle_rms_block_option("${field${i}}" option error)
    list(APPEND options "${option}")
    math(EXPR i "${i} + 1")
  endwhile()
  if(NOT error STREQUAL "")
    set(${prefix}_ERROR "${shown}: ${error}" PARENT_SCOPE)
    return()
  endif()

  set(canonical "${method}:${channels}:${hz}")
  list(SORT options)
  foreach(option IN LISTS options)
    string(APPEND canonical ":${option}")
  endforeach()
  _cycle_rms_block_name(${method} ${channels} ${hz} name)
  set(what "Cycle RMS block")
  if(method STREQUAL "precise")
    string(APPEND what ", precise method (integral over time)")
  else()
    string(APPEND what ", sampled method")
  endif()
  if(channels EQUAL 1)
    string(APPEND what ", 1 channel")
  else()
    string(APPEND what ", ${channels} channels")
  endif()
  string(APPEND what ", ${hz} Hz")

  set(${prefix}_ERROR "" PARENT_SCOPE)
  set(${prefix}_CANONICAL "${canonical}" PARENT_SCOPE)
  set(${prefix}_NAME ${name} PARENT_SCOPE)
  set(${prefix}_DESCRIPTION "${what}" PARENT_SCOPE)
  set(${prefix}_METHOD ${method} PARENT_SCOPE)
  set(${prefix}_CHANNELS ${channels} PARENT_SCOPE)
  set(${prefix}_HZ ${hz} PARENT_SCOPE)
endfunction()

# cycle_rms_parse_block_list(<requests> <prefix>): each of the requests, a
# CMake list whose items may also be separated by ','; empty items are
# skipped. Sets <prefix>_ERROR as above for the first bad one, or
# <prefix>_REQUESTS to the canonical requests, each once, in the order first
# given.
function(cycle_rms_parse_block_list requests prefix)
  string(REPLACE "," ";" requests "${requests}")
  set(canonical "")
  foreach(request IN LISTS requests)
    if(request STREQUAL "")
      continue()
    endif()
    cycle_rms_parse_block("${request}" r)
    if(NOT r_ERROR STREQUAL "")
      set(${prefix}_ERROR "${r_ERROR}" PARENT_SCOPE)
      set(${prefix}_REQUESTS "" PARENT_SCOPE)
      return()
    endif()
    list(APPEND canonical "${r_CANONICAL}")
  endforeach()
  list(REMOVE_DUPLICATES canonical)
  set(${prefix}_ERROR "" PARENT_SCOPE)
  set(${prefix}_REQUESTS "${canonical}" PARENT_SCOPE)
endfunction()
