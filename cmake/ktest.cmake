# In-kernel test cases (tests/kernel/). The test image build/test/vmvorex
# (packed as build/test/bootimage) links the kernel's own objects, the case
# runner of tests/kernel/ and every area's cases; the product image
# build/vmvorex has none of them. Each area is a CTest entry of its own
# booting the test image with "ktest=<area>." (label "kernel"), so areas run
# in parallel.
#
#   vorex_ktest_area(<area> file.cpp...
#                    [EXPECT regex...] [ALLOW regex...] [CMDLINE words...] [TIMEOUT s]
#                    [QEMU args...])
#       Adds the files' cases (KTEST(<area>, ...)) to the test image and the
#       entry "kernel.<area>". EXPECT lines must show in order, ALLOW lines
#       (e.g. "^WARNING:" for a case that warns on purpose) are not counted
#       as unexpected; CMDLINE words are added to the boot line; QEMU
#       arguments (devices the cases need) are added to the machine.
#
#   _vorex_ktest_add(<name> PREFIX <prefix> [MEM size] [CPU model] [MACHINE pc|q35]
#                    [SMP n] [EFI] [NO_SUMMARY] [EXPECT...] [ALLOW...] [CMDLINE...]
#                    [QEMU args...])
#       Another boot of the test image under its own entry "kernel.<name>"
#       (the same cases on another machine shape).
#
#   vorex_ktest_fatal(<name> <area.case> [EXPECT regex...] [ALLOW regex...]
#                     [CMDLINE words...] [TIMEOUT s] [QEMU args...])
#       A boot of its own for a KTEST_FATAL case, entry "kernel.<name>": the
#       EXPECT lines must show in order (they may be FAIL, WARNING, Oops or
#       panic lines); no summary is looked for. The run ends when QEMU does
#       (reboot, debug exit) or a little after the last EXPECT line.
include_guard(GLOBAL)

set(VOREX_KTEST_DIR ${CMAKE_SOURCE_DIR}/tests/kernel)
set(VOREX_KTEST_RUN ${CMAKE_SOURCE_DIR}/tools/ktest-run)
set(VOREX_KTEST_IMAGE ${CMAKE_BINARY_DIR}/test/bootimage)
# TCG boots are slow, and a busy machine runs many at once.
set(VOREX_KTEST_TIMEOUT 300)

function(vorex_ktest_image)
  vorex_kernel_image(vmvorex_test ${CMAKE_BINARY_DIR}/test
    ${VOREX_KTEST_DIR}/ktest.cpp ${VOREX_KTEST_DIR}/ktest_console.cpp)
  target_include_directories(vmvorex_test PRIVATE ${VOREX_KTEST_DIR})
  # Case files by their path in the tree in FAIL lines.
  target_compile_options(vmvorex_test PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endfunction()

function(_vorex_ktest_add name)
  cmake_parse_arguments(K "NO_SUMMARY;EFI" "PREFIX;TIMEOUT;MEM;CPU;MACHINE;SMP" "EXPECT;ALLOW;CMDLINE;QEMU" ${ARGN})
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT ${VOREX_KTEST_TIMEOUT})
  endif()
  set(args --image ${VOREX_KTEST_IMAGE} --prefix ${K_PREFIX} --timeout ${K_TIMEOUT})
  if(K_CMDLINE)
    string(JOIN " " words ${K_CMDLINE})
    list(APPEND args --cmdline "${words}")
  endif()
  if(K_MEM)
    list(APPEND args --mem ${K_MEM})
  endif()
  if(K_CPU)
    list(APPEND args --cpu ${K_CPU})
  endif()
  if(K_MACHINE)
    list(APPEND args --machine ${K_MACHINE})
  endif()
  if(K_SMP)
    list(APPEND args --smp ${K_SMP})
  endif()
  if(K_EFI)
    list(APPEND args --efi)
  endif()
  foreach(re IN LISTS K_EXPECT)
    list(APPEND args --expect ${re})
  endforeach()
  foreach(re IN LISTS K_ALLOW)
    list(APPEND args --allow ${re})
  endforeach()
  if(K_NO_SUMMARY)
    list(APPEND args --no-summary)
  endif()
  # Extra QEMU arguments go last, after "--".
  if(K_QEMU)
    list(APPEND args -- ${K_QEMU})
  endif()
  add_test(NAME kernel.${name} COMMAND ${VOREX_KTEST_RUN} ${args})
  math(EXPR ctest_timeout "${K_TIMEOUT} + 60")
  set_tests_properties(kernel.${name} PROPERTIES LABELS kernel TIMEOUT ${ctest_timeout})
endfunction()

function(vorex_ktest_area area)
  cmake_parse_arguments(K "" "TIMEOUT" "EXPECT;ALLOW;CMDLINE;QEMU" ${ARGN})
  if(NOT TARGET vmvorex_test)
    return()
  endif()
  set(files "")
  foreach(f IN LISTS K_UNPARSED_ARGUMENTS)
    get_filename_component(a ${f} ABSOLUTE)
    list(APPEND files ${a})
  endforeach()
  target_sources(vmvorex_test PRIVATE ${files})
  _vorex_ktest_add(${area} PREFIX ${area}. TIMEOUT "${K_TIMEOUT}"
    EXPECT ${K_EXPECT} ALLOW ${K_ALLOW} CMDLINE ${K_CMDLINE} QEMU ${K_QEMU})
endfunction()

function(vorex_ktest_fatal name case)
  cmake_parse_arguments(K "" "TIMEOUT" "EXPECT;ALLOW;CMDLINE;QEMU" ${ARGN})
  if(NOT TARGET vmvorex_test)
    return()
  endif()
  _vorex_ktest_add(${name} PREFIX ${case} NO_SUMMARY TIMEOUT "${K_TIMEOUT}"
    EXPECT ${K_EXPECT} ALLOW ${K_ALLOW} CMDLINE ${K_CMDLINE} QEMU ${K_QEMU})
endfunction()
