# Linking a kernel image: our linker script, no C library, the kernel library
# archive resolved as often as needed. Every function and object has its own
# section and what nothing reaches is dropped; tables that are only walked
# (boot keys, initcalls, exception and bug tables, test cases) are kept by the
# linker script.
#
#   vorex_kernel_image(target dir [sources...])
#
# links the kernel's objects (vorex_kernel_objs) and the given sources into
# <dir>/vmvorex: build/vmvorex is the product image, build/test/vmvorex the
# test image (tests/kernel/).
set(VOREX_LDS ${CMAKE_SOURCE_DIR}/arch/x86/kernel/vmvorex.lds)
find_program(VOREX_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)

function(vorex_kernel_image target dir)
  add_executable(${target} $<TARGET_OBJECTS:vorex_kernel_objs> ${ARGN})
  target_link_libraries(${target} PRIVATE vorex_kflags)
  target_link_options(${target} PRIVATE
    -nostdlib -static -no-pie
    -Wl,-T,${VOREX_LDS}
    -Wl,-z,max-page-size=0x200000
    -Wl,-z,noexecstack
    -Wl,--build-id=sha1
    -Wl,--gc-sections
    -Wl,--no-warn-rwx-segments)
  if(TARGET vorex_lib)
    target_link_libraries(${target} PRIVATE -Wl,--start-group vorex_lib -Wl,--end-group)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME vmvorex
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LINKER_LANGUAGE CXX
    LINK_DEPENDS ${VOREX_LDS})
  # The C start-up code that runs from the identity mapping may address data
  # only relative to the instruction pointer: refuse to link it otherwise.
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DREADELF=${VOREX_READELF}
      "-DOBJECTS=$<FILTER:$<TARGET_OBJECTS:vorex_kernel_objs>,INCLUDE,/head64_identity\\.cpp\\.o$>"
      -P ${CMAKE_SOURCE_DIR}/arch/x86/kernel/check_head_relocs.cmake
    VERBATIM)
  # The exception table is sorted once the image is linked, with the
  # kernel's own sort compiled for the host; the image then does not sort it
  # at boot.
  add_dependencies(${target} sorttable)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:sorttable> $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
