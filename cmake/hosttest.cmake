# Host unit tests: kernel sources compiled with host flags against GoogleTest.
#
#   vorex_unit_test(NAME name SOURCES test.cpp... KERNEL_SOURCES ../../lib/x.cpp... [LIBS ...])
#
# Kernel sources build with VOREX_HOST_TEST defined; the kernel headers then give
# routines that share a name with the C library symbols of their own.

find_package(GTest REQUIRED)
include(GoogleTest)

add_library(vorex_hostflags INTERFACE)
target_compile_options(vorex_hostflags INTERFACE
  -g -O1 -fno-omit-frame-pointer -fno-strict-aliasing
  -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -Wall -Wno-unused-parameter -Wno-missing-field-initializers)
target_link_options(vorex_hostflags INTERFACE -fsanitize=address,undefined)
target_compile_definitions(vorex_hostflags INTERFACE VOREX_HOST_TEST)
target_include_directories(vorex_hostflags INTERFACE
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include
  ${CMAKE_SOURCE_DIR}/tests/unit/host)

function(vorex_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;KERNEL_SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${T_KERNEL_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES CXX_STANDARD 20 CXX_EXTENSIONS ON)
  target_link_libraries(${T_NAME} PRIVATE vorex_hostshim vorex_hostflags GTest::gtest_main ${T_LIBS})
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST TEST_PREFIX "unit.${T_NAME}." PROPERTIES LABELS unit)
endfunction()
