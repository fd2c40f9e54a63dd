# Payload, decompressor link and the final layout of a boot image.
#
#   vorex_boot_image(<target> KERNEL <kernel target> ELF <kernel ELF>
#                    OUT <work dir> IMAGE <boot image>)
#
# packs one kernel image with the shared real-mode setup, decompressor
# objects and EFI stub. Two are made: build/bootimage from build/vmvorex (the
# product), build/test/bootimage from build/test/vmvorex (tests/kernel/).
# The kernel targets are defined by the top level after this directory and
# hooked in at the end.
set(BOOT_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(BOOT_OUT ${CMAKE_CURRENT_BINARY_DIR})

add_executable(boot_build ${BOOT_DIR}/tools/build.cpp)

function(vorex_boot_image target)
  cmake_parse_arguments(B "" "KERNEL;ELF;OUT;IMAGE" "" ${ARGN})
  set(out ${B_OUT})
  set(dec ${target}_decompressor)
  add_custom_command(
    OUTPUT ${out}/vmvorex.stripped
    COMMAND ${CMAKE_STRIP} -o ${out}/vmvorex.stripped ${B_ELF}
    DEPENDS ${B_ELF}
    COMMENT "Stripping the kernel image ${B_ELF}")
  add_custom_command(
    OUTPUT ${out}/vmvorex.xz
    COMMAND ${BOOT_DIR}/compressed/mkpayload.sh ${out}/vmvorex.stripped ${VOREX_BOOT_XZ_DICT} ${out}/vmvorex.xz
    DEPENDS ${out}/vmvorex.stripped ${BOOT_DIR}/compressed/mkpayload.sh
    COMMENT "Compressing the kernel image ${B_ELF}")
  add_custom_command(
    OUTPUT ${out}/piggy.S ${out}/piggy.h
    COMMAND boot_mkpiggy ${out}/vmvorex.stripped ${out}/vmvorex.xz ${out}/piggy.S ${out}/piggy.h
    DEPENDS boot_mkpiggy ${out}/vmvorex.stripped ${out}/vmvorex.xz)
  set_source_files_properties(${out}/piggy.S PROPERTIES OBJECT_DEPENDS ${out}/vmvorex.xz)

  # The protected-mode image, linked position independent at 0.
  add_executable(${dec} ${out}/piggy.S
    $<TARGET_OBJECTS:boot_decompressor_objs> $<TARGET_OBJECTS:boot_liblzma>)
  if(TARGET vorex_efi_stub)
    target_sources(${dec} PRIVATE $<TARGET_OBJECTS:vorex_efi_stub>)
  endif()
  target_link_libraries(${dec} PRIVATE vorex_bootflags)
  target_link_options(${dec} PRIVATE
    -nostdlib -pie -Wl,--no-dynamic-linker -Wl,--no-warn-rwx-segments -Wl,-z,noexecstack -Wl,--build-id=none
    -Wl,-z,max-page-size=4096 -Wl,-T,${BOOT_DIR}/compressed/vmvorex.lds)
  set_target_properties(${dec} PROPERTIES
    OUTPUT_NAME vmvorex-boot.elf RUNTIME_OUTPUT_DIRECTORY ${out}
    LINK_DEPENDS ${BOOT_DIR}/compressed/vmvorex.lds)
  add_custom_command(TARGET ${dec} POST_BUILD
    COMMAND ${BOOT_DIR}/compressed/checkreloc.sh $<TARGET_FILE:${dec}>
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${dec}> ${out}/vmvorex-boot.bin
    COMMAND ${CMAKE_NM} $<TARGET_FILE:${dec}> > ${out}/vmvorex-boot.sym
    BYPRODUCTS ${out}/vmvorex-boot.bin ${out}/vmvorex-boot.sym)

  add_custom_command(
    OUTPUT ${B_IMAGE}
    COMMAND boot_build ${BOOT_OUT}/setup.bin ${out}/vmvorex-boot.bin
            ${out}/vmvorex-boot.sym ${B_IMAGE}
    DEPENDS boot_build boot_setup ${BOOT_OUT}/setup.bin ${dec}
    COMMENT "Laying out ${B_IMAGE}")
  add_custom_target(${target} ALL DEPENDS ${B_IMAGE})
  set_property(GLOBAL APPEND PROPERTY VOREX_BOOT_IMAGES "${target}:${dec}:${B_KERNEL}")
endfunction()

vorex_boot_image(bootimage KERNEL vmvorex ELF ${CMAKE_BINARY_DIR}/vmvorex
  OUT ${BOOT_OUT} IMAGE ${CMAKE_BINARY_DIR}/bootimage)
vorex_boot_image(test_bootimage KERNEL vmvorex_test ELF ${CMAKE_BINARY_DIR}/test/vmvorex
  OUT ${CMAKE_BINARY_DIR}/test/boot IMAGE ${CMAKE_BINARY_DIR}/test/bootimage)

# Once the top level has been processed: hook each kernel image in, or leave
# its boot image out of "all" while there is no kernel image to pack.
function(vorex_boot_image_link_kernel)
  get_property(images GLOBAL PROPERTY VOREX_BOOT_IMAGES)
  foreach(entry IN LISTS images)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 image)
    list(GET entry 1 dec)
    list(GET entry 2 kernel)
    if(TARGET ${kernel})
      add_dependencies(${dec} ${kernel})
    else()
      message(STATUS "${image}: no kernel image target (${kernel}) yet; not part of all")
      set_property(TARGET ${image} ${dec} PROPERTY EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorex_boot_image_link_kernel)
