# SPDX-License-Identifier: Apache-2.0
# Installs the build ZAQ_BUILD into a fresh prefix under ZAQ_WORK, then builds
# and runs the example host against it four ways: find_package, pkg-config
# alone, the compiler's own flags with the one include root, and the sources
# as a sub-project. Each host must identify the unit through its own device
# link. Then the package itself: the SONAME against the version file, the
# pkg-config siblings, find_package without libsodium.pc and what it leaves
# in the caller's scope, the shared library alone, and the static library
# with the units that follow it.
cmake_minimum_required(VERSION 3.25)
foreach(var ZAQ_BUILD ZAQ_SOURCE ZAQ_WORK ZAQ_GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check.cmake needs -D${var}=...")
  endif()
endforeach()
set(example ${ZAQ_SOURCE}/examples/host.cpp)
set(prefix ${ZAQ_WORK}/prefix)
file(REMOVE_RECURSE ${ZAQ_WORK})
file(MAKE_DIRECTORY ${ZAQ_WORK})
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(check_host what program)
  run("${what}: running the host" ${program})
  if(NOT last_output MATCHES "identified through the host's own link")
    message(FATAL_ERROR "${what}: the host did not identify the unit:\n${last_output}")
  endif()
  message(STATUS "${what}: ${last_output}")
endfunction()

run("install" ${CMAKE_COMMAND} --install ${ZAQ_BUILD} --strip --prefix ${prefix})
foreach(file include/zaq/Version.h include/zaq/machine/Machine.h include/zaq/sim/SimUnit.h include/zaq/net/NetLink.h
             include/zaq/demo/DemoUnits.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()
foreach(file include/zaq/services/DeviceLink.h include/zaq/frame/PCInfo.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()
foreach(internal include/zaq/fat/FatFormat.h include/zaq/tables/TableSupport.h include/zaq/demo/DemoSupport.h)
  if(EXISTS ${prefix}/${internal})
    message(FATAL_ERROR "the package holds the internal header ${internal}")
  endif()
endforeach()
file(GLOB_RECURSE pcfiles ${prefix}/*/zaq.pc)
list(GET pcfiles 0 pcfile)
get_filename_component(pcdir ${pcfile} DIRECTORY)
get_filename_component(libdir ${pcdir} DIRECTORY)

# Headers are included as <zaq/area/Header.h> from the one root include/:
# neither the CMake package nor the pkg-config file names include/zaq.
file(GLOB cmakefiles ${libdir}/cmake/zaq/*.cmake)
foreach(file IN LISTS cmakefiles)
  file(READ ${file} text)
  if(text MATCHES "INCLUDEDIR}/zaq|include/zaq")
    message(FATAL_ERROR "${file} names include/zaq as an include folder")
  endif()
endforeach()

# 1. find_package
run("find_package: configure" ${CMAKE_COMMAND} -S ${ZAQ_SOURCE}/tests/install/find -B ${ZAQ_WORK}/find
    -G ${ZAQ_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DZAQ_EXAMPLE=${example})
run("find_package: build" ${CMAKE_COMMAND} --build ${ZAQ_WORK}/find)
check_host("find_package" ${ZAQ_WORK}/find/host)

# 2. pkg-config alone
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CXX NAMES c++ g++ REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run("pkg-config" ${PKG_CONFIG} --cflags --libs zaq)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config: build" ${CXX} -std=c++20 ${example} ${flags} -Wl,-rpath,${libdir} -o ${ZAQ_WORK}/pkgconfig-host)
check_host("pkg-config" ${ZAQ_WORK}/pkgconfig-host)

if(flags MATCHES "include/zaq")
  message(FATAL_ERROR "pkg-config gives include/zaq as an include folder: ${flags}")
endif()

# 3. the compiler's flags alone, with the one include root
run("plain flags: build" ${CXX} -std=c++20 ${example} -I${prefix}/include -L${libdir} -lzaq_demo -lzaq_sim -lzaq
    -lzaq_services -lsodium -lz -Wl,-rpath,${libdir} -o ${ZAQ_WORK}/plain-host)
check_host("plain flags" ${ZAQ_WORK}/plain-host)

# 4. a sub-project
run("sub-project: configure" ${CMAKE_COMMAND} -S ${ZAQ_SOURCE}/tests/install/sub -B ${ZAQ_WORK}/sub
    -G ${ZAQ_GENERATOR} -DZAQ_SOURCE=${ZAQ_SOURCE} -DZAQ_EXAMPLE=${example})
run("sub-project: build" ${CMAKE_COMMAND} --build ${ZAQ_WORK}/sub -j ${jobs})
check_host("sub-project" ${ZAQ_WORK}/sub/host)

# 5. The SONAME and the version file agree: the SONAME names the version
# parts the version file holds fixed (major and minor, or the major alone),
# so two versions share a SONAME exactly when the package calls them
# compatible.
find_program(READELF readelf REQUIRED)
file(GLOB sonamed ${libdir}/libzaq.so.*.*.*)
run("readelf" ${READELF} -d ${sonamed})
if(NOT last_output MATCHES "Library soname: \\[libzaq\\.so\\.([0-9.]+)\\]")
  message(FATAL_ERROR "libzaq has no SONAME:\n${last_output}")
endif()
set(soname_version ${CMAKE_MATCH_1})
file(READ ${libdir}/cmake/zaq/zaqConfigVersion.cmake version_text)
if(NOT version_text MATCHES "set\\(PACKAGE_VERSION \"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"\\)")
  message(FATAL_ERROR "zaqConfigVersion.cmake names no version")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
function(compatible version result)
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  set(PACKAGE_FIND_VERSION ${version})
  set(PACKAGE_FIND_VERSION_PATCH 0)
  set(PACKAGE_FIND_VERSION_COUNT 3)
  set(PACKAGE_FIND_VERSION_RANGE FALSE)
  set(CMAKE_SIZEOF_VOID_P 8)
  include(${libdir}/cmake/zaq/zaqConfigVersion.cmake)
  set(${result} ${PACKAGE_VERSION_COMPATIBLE} PARENT_SCOPE)
endfunction()
math(EXPR later_minor "${minor} + 1")
compatible(${major}.${minor}.0 same)
compatible(${major}.${later_minor}.0 later)
if(NOT same)
  message(FATAL_ERROR "the version file refuses its own version ${major}.${minor}")
endif()
if(minor GREATER 0)
  math(EXPR earlier_minor "${minor} - 1")
  compatible(${major}.${earlier_minor}.0 earlier)
else()
  set(earlier TRUE)
endif()
if(earlier)
  set(expected ${major})
else()
  set(expected ${major}.${minor})
endif()
if(earlier)
  set(accepts "accepts ${major}.${earlier_minor}")
else()
  set(accepts "refuses ${major}.${earlier_minor}")
endif()
if(NOT soname_version STREQUAL expected)
  message(FATAL_ERROR "SONAME libzaq.so.${soname_version}, but the version file ${accepts} for "
                      "${major}.${minor}: the SONAME would be libzaq.so.${expected}")
endif()
message(STATUS "SONAME libzaq.so.${soname_version}; the version file accepts ${major}.${minor} alone of "
               "${major}.${earlier_minor}, ${major}.${minor}, ${major}.${later_minor}")

# 6. The pkg-config siblings: the simulated unit and the network link, each
# with the services it needs and nothing of the component; every file names
# its licence.
foreach(pc zaq-sim:-lzaq_sim zaq-net:-lzaq_net)
  string(REPLACE ":" ";" pc ${pc})
  list(GET pc 0 name)
  list(GET pc 1 library)
  run("pkg-config ${name}" ${PKG_CONFIG} --libs ${name})
  if(NOT last_output MATCHES "${library} -lzaq_services" OR last_output MATCHES "-lzaq ")
    message(FATAL_ERROR "${name}.pc gives ${last_output}")
  endif()
endforeach()
foreach(pc zaq zaq-sim zaq-net)
  file(STRINGS ${pcdir}/${pc}.pc licence REGEX "^# License: Apache-2.0")
  if(NOT licence)
    message(FATAL_ERROR "${pc}.pc names no licence")
  endif()
endforeach()

# 7. find_package(zaq QUIET) where pkg-config finds no libsodium.pc: no
# configure error, zaq not found, with the reason; and with libsodium.pc,
# found. Either way the search leaves no variable of its own in the
# caller's scope beside zaq's.
file(MAKE_DIRECTORY ${ZAQ_WORK}/no-pc)
execute_process(COMMAND ${PKG_CONFIG} --variable=pc_path pkg-config OUTPUT_VARIABLE system_pc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(name missing present)
  if(name STREQUAL "present")
    set(pcpath ${pcdir}:${system_pc})
  else()
    set(pcpath ${ZAQ_WORK}/no-pc)
  endif()
  run("quiet find_package, libsodium.pc ${name}: configure" ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pcpath}
      PKG_CONFIG_PATH= ${CMAKE_COMMAND} -S ${ZAQ_SOURCE}/tests/install/package -B ${ZAQ_WORK}/quiet-${name}
      -G ${ZAQ_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DZAQ_MODE=quiet -DZAQ_RESULT=${ZAQ_WORK}/quiet-${name}.txt)
  file(READ ${ZAQ_WORK}/quiet-${name}.txt result)
  message(STATUS "quiet find_package, libsodium.pc ${name}: ${result}")
  string(REGEX MATCH "left=([^\n]*)" leaked "${result}")
  separate_arguments(leaked UNIX_COMMAND "${CMAKE_MATCH_1}")
  list(FILTER leaked EXCLUDE REGEX "^zaq_")
  if(leaked)
    message(FATAL_ERROR "find_package(zaq) leaves ${leaked} in the caller's scope")
  endif()
  if(name STREQUAL "missing" AND NOT result MATCHES "found=(FALSE|0|OFF)\n.*message=.*libsodium")
    message(FATAL_ERROR "without libsodium.pc zaq is found, or not for its reason: ${result}")
  endif()
  if(name STREQUAL "present" AND NOT result MATCHES "found=(1|TRUE|ON)\nlicense=Apache-2.0\n")
    message(FATAL_ERROR "with libsodium.pc zaq is not found, or names no licence: ${result}")
  endif()
endforeach()

# 8. The shared library alone needs no libsodium: found and built where
# pkg-config finds none, and the version it reports at run time is the
# headers'.
run("shared alone: configure" ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${ZAQ_WORK}/no-pc PKG_CONFIG_PATH=
    ${CMAKE_COMMAND} -S ${ZAQ_SOURCE}/tests/install/package -B ${ZAQ_WORK}/shared -G ${ZAQ_GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DZAQ_MODE=shared)
run("shared alone: build" ${CMAKE_COMMAND} --build ${ZAQ_WORK}/shared)
run("shared alone: run" ${ZAQ_WORK}/shared/version_host)
message(STATUS "shared alone: ${last_output}")

# 9. zaq::zaq_static with zaq::sim and zaq::demo: the units follow the
# static library, and the program needs no libzaq.so.
run("static: configure" ${CMAKE_COMMAND} -S ${ZAQ_SOURCE}/tests/install/package -B ${ZAQ_WORK}/static
    -G ${ZAQ_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DZAQ_MODE=static -DZAQ_EXAMPLE=${example})
run("static: build" ${CMAKE_COMMAND} --build ${ZAQ_WORK}/static)
run("static: readelf" ${READELF} -d ${ZAQ_WORK}/static/host)
if(last_output MATCHES "libzaq\\.so")
  message(FATAL_ERROR "a host of zaq::zaq_static and zaq::demo needs libzaq.so:\n${last_output}")
endif()
check_host("static" ${ZAQ_WORK}/static/host)
