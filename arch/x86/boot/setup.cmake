# Real-mode setup: 16-bit code (g++ -m16), linked by setup.ld into setup.bin.
add_library(boot_setup_objs OBJECT
  header.S bioscall.S pmjump.S main.cpp regs.cpp string.cpp printf.cpp tty.cpp cmdline.cpp
  memory.cpp a20.cpp cpucheck.cpp pm.cpp video.cpp version.cpp)
target_compile_options(boot_setup_objs PRIVATE
  -m16 -march=i386 -mregparm=3 -mpreferred-stack-boundary=2 -Os -g0
  -nostdinc -ffreestanding -fno-builtin -fno-pic -fno-pie
  "SHELL:-isystem ${VOREX_GCC_INCLUDE}"
  -fno-stack-protector -fno-asynchronous-unwind-tables -fcf-protection=none -fno-common
  -fno-strict-aliasing -fno-tree-loop-distribute-patterns -fno-jump-tables
  -ffunction-sections -fdata-sections
  "$<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20;-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-fno-use-cxa-atexit>"
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-array-bounds
  "$<$<COMPILE_LANGUAGE:CXX>:-Werror>")
target_compile_definitions(boot_setup_objs PRIVATE __KERNEL__ VOREX_BOOT_SETUP)
target_include_directories(boot_setup_objs PRIVATE
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_CURRENT_SOURCE_DIR})
# The version string takes the kernel image's release and build stamp.
set_source_files_properties(version.cpp PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/include)

add_custom_command(
  OUTPUT ${BOOT_OUT_DIR}/setup.elf
  COMMAND ${CMAKE_LINKER} -m elf_i386 --gc-sections --no-warn-rwx-segments -T ${CMAKE_CURRENT_SOURCE_DIR}/setup.ld
          -o ${BOOT_OUT_DIR}/setup.elf $<TARGET_OBJECTS:boot_setup_objs>
  DEPENDS boot_setup_objs $<TARGET_OBJECTS:boot_setup_objs> ${CMAKE_CURRENT_SOURCE_DIR}/setup.ld
  COMMAND_EXPAND_LISTS
  COMMENT "Linking the real-mode setup")
add_custom_command(
  OUTPUT ${BOOT_OUT_DIR}/setup.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary ${BOOT_OUT_DIR}/setup.elf ${BOOT_OUT_DIR}/setup.bin
  DEPENDS ${BOOT_OUT_DIR}/setup.elf)
add_custom_target(boot_setup DEPENDS ${BOOT_OUT_DIR}/setup.bin)
