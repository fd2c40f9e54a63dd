# Linking vmvorex: our linker script, no C library, the kernel library archive
# resolved as often as needed. Every function and object has its own section
# and what nothing reaches is dropped; tables that are only walked (boot keys,
# initcalls, exception and bug tables) are kept by the linker script.
set(VOREX_LDS ${CMAKE_SOURCE_DIR}/arch/x86/kernel/vmvorex.lds)
target_link_options(vmvorex PRIVATE
  -nostdlib -static -no-pie
  -Wl,-T,${VOREX_LDS}
  -Wl,-z,max-page-size=0x200000
  -Wl,-z,noexecstack
  -Wl,--build-id=sha1
  -Wl,--gc-sections
  -Wl,--no-warn-rwx-segments)
if(TARGET vorex_lib)
  target_link_libraries(vmvorex PRIVATE -Wl,--start-group vorex_lib -Wl,--end-group)
endif()
set_target_properties(vmvorex PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${VOREX_LDS})
# The C start-up code that runs from the identity mapping may address data
# only relative to the instruction pointer: refuse to link it otherwise.
find_program(VOREX_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
add_custom_command(TARGET vmvorex PRE_LINK
  COMMAND ${CMAKE_COMMAND} -DREADELF=${VOREX_READELF}
    "-DOBJECTS=$<FILTER:$<TARGET_OBJECTS:vmvorex>,INCLUDE,/head64_identity\\.cpp\\.o$>"
    -P ${CMAKE_SOURCE_DIR}/arch/x86/kernel/check_head_relocs.cmake
  VERBATIM)
