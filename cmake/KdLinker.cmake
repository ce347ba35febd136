# Which linker links each program and shared library.
#
# mold links the many test programs several times faster than the default
# linker; scripts/install-deps brings it. Instrumented targets (built with a
# sanitizer) link with the default linker: mold 1.10 can lay such a program's
# RELRO segment over a page it does not map, and the loader then refuses the
# program ("cannot apply additional memory protection after relocation").
# The same fault can hit an uninstrumented program: a thread-local variable
# without initial value (.tbss) is placed in the gap before the page-aligned
# read-write segment, and RELRO then starts on that unmapped page. With
# "-z separate-code" every segment starts on a page of its own, and .tbss on
# the first page of the read-write segment, so mold links with it.
#
# A target counts as instrumented when "-fsanitize" appears in the global
# flags, in its own compile or link options, or in what it takes from the
# libraries it links (their interface options, and the compile options of the
# static and object libraries whose code it takes in). So the rule needs no
# list of targets: call kd_choose_linkers() once, after every target exists.
#
# The test "instrumented_link_default_linker" checks the result on the
# binaries: mold signs its output in the .comment section, the default linker
# does not. It checks what this classifier names and, found on its own, every
# binary of the build tree that carries a sanitizer runtime.

find_program(KD_MOLD mold)

# Sets <out> to TRUE when <target>'s code or link carries -fsanitize.
function(_kd_instrumented target out)
  set(_seen "")
  set(_queue ${target})
  set(_first TRUE)
  while(_queue)
    list(POP_FRONT _queue _t)
    if(_t MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(_t ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      list(APPEND _queue ${_alias})
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_props INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_OPTIONS)
    set(_links INTERFACE_LINK_LIBRARIES)
    if(_first)
      list(APPEND _props COMPILE_OPTIONS LINK_OPTIONS)
      list(APPEND _links LINK_LIBRARIES)
    elseif(_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "OBJECT_LIBRARY")
      list(APPEND _props COMPILE_OPTIONS)
    endif()
    set(_first FALSE)
    get_target_property(_imported ${_t} IMPORTED)
    if(_imported)
      set(_props INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_OPTIONS)
      set(_links INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(_p ${_props})
      get_target_property(_v ${_t} ${_p})
      if(_v AND "${_v}" MATCHES "-fsanitize")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
    foreach(_p ${_links})
      get_target_property(_v ${_t} ${_p})
      if(_v)
        list(APPEND _queue ${_v})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The targets defined in <dir> and below.
function(_kd_targets_below dir out)
  get_property(_all DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subs})
    _kd_targets_below(${_sub} _more)
    list(APPEND _all ${_more})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Links every program and shared library with mold unless it is instrumented,
# and adds the test that checks the instrumented ones.
function(kd_choose_linkers)
  set(_global "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
  _kd_targets_below(${CMAKE_SOURCE_DIR} _targets)
  set(_instrumented "")
  set(_plain "")
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    if(_global MATCHES "-fsanitize")
      set(_sanitized TRUE)
    else()
      _kd_instrumented(${_t} _sanitized)
    endif()
    if(_sanitized)
      list(APPEND _instrumented ${_t})
    else()
      list(APPEND _plain ${_t})
      if(KD_MOLD)
        set_property(TARGET ${_t} APPEND PROPERTY LINK_OPTIONS -fuse-ld=mold -Wl,-z,separate-code)
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KD_INSTRUMENTED_TARGETS ${_instrumented})

  find_program(KD_READELF readelf)
  if(NOT KD_READELF)
    return()
  endif()
  set(_files "")
  foreach(_t ${_instrumented})
    list(APPEND _files "$<TARGET_FILE:${_t}>")
  endforeach()
  # One program linked with mold shows that the check can see it.
  set(_control "")
  if(KD_MOLD AND _plain)
    list(GET _plain 0 _first_plain)
    set(_control "$<TARGET_FILE:${_first_plain}>")
  endif()
  list(JOIN _files "|" _file_list)
  # The check also looks at every binary of the build tree by its sanitizer
  # runtime, apart from this classifier: a target it misses cannot pass.
  add_test(NAME instrumented_link_default_linker
    COMMAND ${CMAKE_COMMAND} -DREADELF=${KD_READELF} "-DINSTRUMENTED=${_file_list}" "-DCONTROL=${_control}"
      -DSCAN=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/KdCheckLinker.cmake)
  # The check itself: a sanitized program linked with mold, outside the
  # build tree and named by no classifier, must fail it.
  if(KD_MOLD)
    add_test(NAME instrumented_link_check_sees_unlisted
      COMMAND ${CMAKE_COMMAND} -DREADELF=${KD_READELF} -DCXX=${CMAKE_CXX_COMPILER}
        -DCHECK=${CMAKE_SOURCE_DIR}/cmake/KdCheckLinker.cmake -P ${CMAKE_SOURCE_DIR}/cmake/KdCheckLinkerProbe.cmake)
  endif()
endfunction()
