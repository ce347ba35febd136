# Checks which linker linked the binaries (a ctest of kd_choose_linkers):
#   cmake -DREADELF=... [-DINSTRUMENTED="a|b|..."] [-DSCAN=dir] [-DCONTROL=plain]
#         -P KdCheckLinker.cmake
# mold writes its name into the .comment section of what it links; the
# default linker writes nothing there. Every instrumented binary must be free
# of it. They are INSTRUMENTED (what kd_choose_linkers judged instrumented)
# and, found apart from that judgement, every program and shared library
# under SCAN that carries a sanitizer runtime (it needs libasan, libtsan,
# libubsan, liblsan or libhwasan, or refers to their entry points): a target
# the classifier misses fails here. CONTROL, a program linked with mold, must
# carry the comment (else the check could not see mold at all).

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

# TRUE when <file> is an ELF program or shared object (not an object file).
# A file gone since the tree was listed (a test's temporary file) is none.
function(_kd_linked_elf file out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}" OR IS_SYMLINK "${file}")
    return()
  endif()
  file(SIZE "${file}" _size)
  if(_size LESS 18)
    return()
  endif()
  file(READ "${file}" _head LIMIT 18 HEX)
  # Magic 7f 45 4c 46; e_type (offset 16, little-endian) 2 EXEC or 3 DYN.
  if(_head MATCHES "^7f454c46" AND _head MATCHES "(0200|0300)$")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# TRUE when <file> carries a sanitizer runtime.
function(_kd_sanitized file out)
  execute_process(COMMAND ${READELF} -d -W --dyn-syms "${file}"
    OUTPUT_VARIABLE _text ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(STATUS "not readable as a binary, skipped: ${file}")
  endif()
  if(_text MATCHES "NEEDED\\)[^\n]*lib(a|t|ub|l|hwa)san\\.so"
     OR _text MATCHES " __(asan|tsan|ubsan|lsan|hwasan)_[a-z_]+")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "|" ";" _files "${INSTRUMENTED}")
set(_found "")
if(SCAN)
  file(GLOB_RECURSE _candidates LIST_DIRECTORIES false "${SCAN}/*")
  foreach(_f ${_candidates})
    # Programs have no extension here, shared objects ".so"; the rest of the
    # tree (and the files tests write into their folders) is not looked at.
    get_filename_component(_name "${_f}" NAME)
    if(_f MATCHES "/CMakeFiles/" OR NOT (_name MATCHES "^[^.]+$" OR _name MATCHES "\\.so(\\.[0-9.]+)?$"))
      continue()
    endif()
    _kd_linked_elf("${_f}" _elf)
    if(NOT _elf)
      continue()
    endif()
    _kd_sanitized("${_f}" _san)
    if(_san)
      list(APPEND _found "${_f}")
    endif()
  endforeach()
endif()
set(_all ${_files} ${_found})
list(REMOVE_DUPLICATES _all)
set(_bad "")
foreach(_f ${_all})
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
list(LENGTH _all _n)
list(LENGTH _found _nfound)
if(_bad)
  string(REPLACE ";" "\n  " _list "${_bad}")
  message(FATAL_ERROR "instrumented, but linked with mold:\n  ${_list}")
endif()
message(STATUS "${_n} instrumented binaries (${_nfound} found by their sanitizer runtime) linked with the default linker")
