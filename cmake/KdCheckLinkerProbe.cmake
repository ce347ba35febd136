# Shows that KdCheckLinker.cmake finds an instrumented binary that no list
# names: a program built with AddressSanitizer and linked with mold, in a
# folder of its own, must fail the check.
#   cmake -DREADELF=... -DCXX=... -DCHECK=.../KdCheckLinker.cmake -P KdCheckLinkerProbe.cmake
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE _dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "no temporary folder")
endif()
file(WRITE "${_dir}/probe.cpp" "int main() { return 0; }\n")
execute_process(COMMAND ${CXX} -fsanitize=address -fuse-ld=mold "${_dir}/probe.cpp" -o "${_dir}/probe"
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  file(REMOVE_RECURSE "${_dir}")
  message(FATAL_ERROR "the probe did not build: ${_err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DREADELF=${READELF} -DINSTRUMENTED= -DSCAN=${_dir} -P ${CHECK}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
file(REMOVE_RECURSE "${_dir}")
if(_rc EQUAL 0)
  message(FATAL_ERROR "the check passed a sanitized program linked with mold: ${_out}${_err}")
endif()
if(NOT _err MATCHES "instrumented, but linked with mold:.*/probe")
  message(FATAL_ERROR "the check failed for another reason: ${_err}")
endif()
message(STATUS "the check found the unlisted probe")
