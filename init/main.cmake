# The boot sequence, and the build's version banner.
vorex_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_seams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/early_param.cpp)

# Release, builder, tool versions and build date, fixed when the build is
# configured (SOURCE_DATE_EPOCH makes the date reproducible).
set(VOREX_RELEASE "6.18.64")
execute_process(COMMAND id -un OUTPUT_VARIABLE _vx_user OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
cmake_host_system_information(RESULT _vx_host QUERY HOSTNAME)
# The compiler under its own name (the c++ driver reports itself as "c++").
find_program(_vx_gcc_bin NAMES gcc NO_CACHE)
if(_vx_gcc_bin)
  execute_process(COMMAND ${_vx_gcc_bin} --version OUTPUT_VARIABLE _vx_cc ERROR_QUIET)
else()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE _vx_cc ERROR_QUIET)
endif()
execute_process(COMMAND ${CMAKE_LINKER} --version OUTPUT_VARIABLE _vx_ld ERROR_QUIET)
string(REGEX REPLACE "\n.*" "" _vx_cc "${_vx_cc}")
string(REGEX REPLACE "\n.*" "" _vx_ld "${_vx_ld}")
string(TIMESTAMP _vx_date "%a %b %d %H:%M:%S UTC %Y" UTC)
if(NOT _vx_user)
  set(_vx_user "vorex")
endif()
set(_vx_compile_h "/* Generated at configure time. */
#pragma once
#define UTS_RELEASE \"${VOREX_RELEASE}\"
#define UTS_VERSION \"#1 SMP ${_vx_date}\"
#define VOREX_COMPILE_BY \"${_vx_user}\"
#define VOREX_COMPILE_HOST \"${_vx_host}\"
#define VOREX_COMPILER \"${_vx_cc}, ${_vx_ld}\"
")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/include/generated/compile.h CONTENT "${_vx_compile_h}" @ONLY)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/main.cpp DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/include)
