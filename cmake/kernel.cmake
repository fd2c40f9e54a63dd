# Build flags and source registration for kernel code.
#
# Kernel sources are registered from each directory's CMakeLists.txt:
#   vorex_kernel_sources(a.cpp b.S)  - always linked into vmvorex
#   vorex_lib_sources(x.cpp)         - kernel library archive: linked where referenced

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE VOREX_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(VOREX_CXX_LIB_INCLUDES /usr/include/c++/12 /usr/include/x86_64-linux-gnu/c++/12)

# Freestanding, header-only C++ plus our own headers; nothing of a C library.
add_library(vorex_kflags INTERFACE)
target_compile_options(vorex_kflags INTERFACE
  -nostdinc -ffreestanding -fno-builtin-printf
  "SHELL:-isystem ${VOREX_GCC_INCLUDE}"
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-isystem /usr/include/c++/12>"
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-isystem /usr/include/x86_64-linux-gnu/c++/12>"
  "SHELL:-isystem ${CMAKE_SOURCE_DIR}/include/freestanding"
  -O2 -g
  -mcmodel=kernel -mno-red-zone -mgeneral-regs-only -fno-pic -fno-pie
  -fno-omit-frame-pointer -fno-strict-aliasing -fno-stack-protector
  -fno-asynchronous-unwind-tables -fcf-protection=none -fno-common
  -ffunction-sections -fdata-sections
  "$<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20;-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-fno-use-cxa-atexit;-fno-sized-deallocation>"
  "$<$<COMPILE_LANGUAGE:C>:-std=gnu11>"
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  "$<$<NOT:$<COMPILE_LANGUAGE:ASM>>:-Werror>")
# _LIBC_LIMITS_H_: the compiler's limits.h must not look for a C library's.
target_compile_definitions(vorex_kflags INTERFACE __KERNEL__ VOREX_KERNEL _LIBC_LIMITS_H_)
target_include_directories(vorex_kflags INTERFACE
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include)

define_property(GLOBAL PROPERTY VOREX_KERNEL_SOURCES BRIEF_DOCS "k" FULL_DOCS "kernel objects")
define_property(GLOBAL PROPERTY VOREX_LIB_SOURCES BRIEF_DOCS "l" FULL_DOCS "kernel library objects")

function(vorex_kernel_sources)
  foreach(s ${ARGN})
    get_filename_component(a ${s} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VOREX_KERNEL_SOURCES ${a})
  endforeach()
endfunction()

function(vorex_lib_sources)
  foreach(s ${ARGN})
    get_filename_component(a ${s} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VOREX_LIB_SOURCES ${a})
  endforeach()
endfunction()

# Adds every immediate subdirectory that has a CMakeLists.txt, and includes
# every *.cmake fragment of the current directory (one per area, so areas
# can be added side by side without touching a shared list).
function(vorex_add_subdirs)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(e ${entries})
    if(IS_DIRECTORY ${e} AND EXISTS ${e}/CMakeLists.txt)
      add_subdirectory(${e})
    endif()
  endforeach()
endfunction()

macro(vorex_include_fragments)
  file(GLOB _frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _frags)
  foreach(_f ${_frags})
    include(${_f})
  endforeach()
endmacro()
