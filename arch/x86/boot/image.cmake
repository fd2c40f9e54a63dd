# Payload, decompressor link and the final layout of build/bootimage.
set(BOOT_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(BOOT_OUT ${CMAKE_CURRENT_BINARY_DIR})

add_executable(boot_build ${BOOT_DIR}/tools/build.cpp)

# The kernel image build/vmvorex; its target is defined by the top level after
# this directory and hooked in at the end.
set(BOOT_KERNEL_ELF ${CMAKE_BINARY_DIR}/vmvorex)

add_custom_command(
  OUTPUT ${BOOT_OUT}/vmvorex.stripped
  COMMAND ${CMAKE_STRIP} -o ${BOOT_OUT}/vmvorex.stripped ${BOOT_KERNEL_ELF}
  DEPENDS ${BOOT_KERNEL_ELF}
  COMMENT "Stripping the kernel image")
add_custom_command(
  OUTPUT ${BOOT_OUT}/vmvorex.xz
  COMMAND ${BOOT_DIR}/compressed/mkpayload.sh ${BOOT_OUT}/vmvorex.stripped ${VOREX_BOOT_XZ_DICT} ${BOOT_OUT}/vmvorex.xz
  DEPENDS ${BOOT_OUT}/vmvorex.stripped ${BOOT_DIR}/compressed/mkpayload.sh
  COMMENT "Compressing the kernel image")
add_custom_command(
  OUTPUT ${BOOT_OUT}/piggy.S ${BOOT_OUT}/piggy.h
  COMMAND boot_mkpiggy ${BOOT_OUT}/vmvorex.stripped ${BOOT_OUT}/vmvorex.xz ${BOOT_OUT}/piggy.S ${BOOT_OUT}/piggy.h
  DEPENDS boot_mkpiggy ${BOOT_OUT}/vmvorex.stripped ${BOOT_OUT}/vmvorex.xz)
set_source_files_properties(${BOOT_OUT}/piggy.S PROPERTIES OBJECT_DEPENDS ${BOOT_OUT}/vmvorex.xz)

# The protected-mode image, linked position independent at 0.
add_executable(boot_decompressor ${BOOT_OUT}/piggy.S
  $<TARGET_OBJECTS:boot_decompressor_objs> $<TARGET_OBJECTS:boot_liblzma>)
if(TARGET vorex_efi_stub)
  target_sources(boot_decompressor PRIVATE $<TARGET_OBJECTS:vorex_efi_stub>)
endif()
target_link_libraries(boot_decompressor PRIVATE vorex_bootflags)
target_link_options(boot_decompressor PRIVATE
  -nostdlib -pie -Wl,--no-dynamic-linker -Wl,--no-warn-rwx-segments -Wl,-z,noexecstack -Wl,--build-id=none
  -Wl,-z,max-page-size=4096 -Wl,-T,${BOOT_DIR}/compressed/vmvorex.lds)
set_target_properties(boot_decompressor PROPERTIES
  OUTPUT_NAME vmvorex-boot.elf LINK_DEPENDS ${BOOT_DIR}/compressed/vmvorex.lds)
add_custom_command(TARGET boot_decompressor POST_BUILD
  COMMAND ${BOOT_DIR}/compressed/checkreloc.sh $<TARGET_FILE:boot_decompressor>
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:boot_decompressor> ${BOOT_OUT}/vmvorex-boot.bin
  COMMAND ${CMAKE_NM} $<TARGET_FILE:boot_decompressor> > ${BOOT_OUT}/vmvorex-boot.sym
  BYPRODUCTS ${BOOT_OUT}/vmvorex-boot.bin ${BOOT_OUT}/vmvorex-boot.sym)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/bootimage
  COMMAND boot_build ${BOOT_OUT}/setup.bin ${BOOT_OUT}/vmvorex-boot.bin
          ${BOOT_OUT}/vmvorex-boot.sym ${CMAKE_BINARY_DIR}/bootimage
  DEPENDS boot_build boot_setup ${BOOT_OUT}/setup.bin boot_decompressor
  COMMENT "Laying out bootimage")
add_custom_target(bootimage ALL DEPENDS ${CMAKE_BINARY_DIR}/bootimage)

# Once the top level has been processed: hook the kernel image in, or leave
# the boot image out of "all" while there is no kernel image to pack.
function(vorex_boot_image_link_kernel)
  if(TARGET vmvorex)
    add_dependencies(boot_decompressor vmvorex)
  else()
    message(STATUS "bootimage: no kernel image target (vmvorex) yet; not part of all")
    set_property(TARGET bootimage boot_decompressor PROPERTY EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorex_boot_image_link_kernel)
