# Installs the build ZAQ_BUILD into a fresh prefix under ZAQ_WORK, then builds
# and runs the example host against it four ways: find_package, pkg-config
# alone, the compiler's own flags with the one include root, and the sources
# as a sub-project. Each host must identify the unit through its own device
# link.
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

run("install" ${CMAKE_COMMAND} --install ${ZAQ_BUILD} --prefix ${prefix})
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
    -lsodium -lz -Wl,-rpath,${libdir} -o ${ZAQ_WORK}/plain-host)
check_host("plain flags" ${ZAQ_WORK}/plain-host)

# 4. a sub-project
run("sub-project: configure" ${CMAKE_COMMAND} -S ${ZAQ_SOURCE}/tests/install/sub -B ${ZAQ_WORK}/sub
    -G ${ZAQ_GENERATOR} -DZAQ_SOURCE=${ZAQ_SOURCE} -DZAQ_EXAMPLE=${example})
run("sub-project: build" ${CMAKE_COMMAND} --build ${ZAQ_WORK}/sub -j ${jobs})
check_host("sub-project" ${ZAQ_WORK}/sub/host)
