# SPDX-License-Identifier: Apache-2.0
# Makes the extension of a wheel stand alone: copies the libraries of the
# build tree it loads (under their load names) next to it, and has it and
# them look for each other there ($ORIGIN) instead of in the build tree.
#   cmake -DEXTENSION=<copied _zaq*.so> -DBUILD=<build tree> -P wheel_libs.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(dest ${EXTENSION} DIRECTORY)
file(REAL_PATH ${BUILD} build)
file(GET_RUNTIME_DEPENDENCIES LIBRARIES ${EXTENSION} RESOLVED_DEPENDENCIES_VAR found
     UNRESOLVED_DEPENDENCIES_VAR missing)
if(missing)
  message(FATAL_ERROR "the extension needs libraries that are not found: ${missing}")
endif()
# Whether a file loads a library of the build tree (it then has a run path
# into the tree, which becomes $ORIGIN).
function(loads_from_build file out)
  file(GET_RUNTIME_DEPENDENCIES LIBRARIES ${file} RESOLVED_DEPENDENCIES_VAR deps)
  set(${out} "" PARENT_SCOPE)
  foreach(dep IN LISTS deps)
    file(REAL_PATH ${dep} real)
    string(FIND "${real}" "${build}/" at)
    if(at EQUAL 0)
      list(APPEND ${out} ${dep})
      set(${out} ${${out}} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

loads_from_build(${EXTENSION} libraries)
foreach(library IN LISTS libraries)
  get_filename_component(name ${library} NAME)
  configure_file(${library} ${dest}/${name} COPYONLY)
  loads_from_build(${library} own)
  if(own)
    file(RPATH_SET FILE ${dest}/${name} NEW_RPATH "$ORIGIN")
  endif()
  message(STATUS "bundled ${name}")
endforeach()
file(RPATH_SET FILE ${EXTENSION} NEW_RPATH "$ORIGIN")
