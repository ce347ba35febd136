# Checks which linker linked the binaries (a ctest of kd_choose_linkers):
#   cmake -DREADELF=... -DINSTRUMENTED="a|b|..." [-DCONTROL=plain] -P KdCheckLinker.cmake
# mold writes its name into the .comment section of what it links; the
# default linker writes nothing there. Every file of INSTRUMENTED must be
# free of it; CONTROL, a program linked with mold, must carry it (else the
# check could not see mold at all).

function(_kd_comment file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not built: ${file}")
  endif()
  execute_process(COMMAND ${READELF} -p .comment "${file}"
    OUTPUT_VARIABLE _text ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${file}")
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" _files "${INSTRUMENTED}")
set(_bad "")
foreach(_f ${_files})
  _kd_comment("${_f}" _text)
  if(_text MATCHES "mold")
    list(APPEND _bad "${_f}")
  endif()
endforeach()
if(CONTROL)
  _kd_comment("${CONTROL}" _text)
  if(NOT _text MATCHES "mold")
    message(FATAL_ERROR "the check cannot see mold: ${CONTROL} has no mold comment")
  endif()
endif()
list(LENGTH _files _n)
if(_bad)
  string(REPLACE ";" "\n  " _list "${_bad}")
  message(FATAL_ERROR "instrumented, but linked with mold:\n  ${_list}")
endif()
message(STATUS "${_n} instrumented binaries linked with the default linker")
