# zlib and liblzma: the two outside libraries compiled into the kernel (and a
# second time into the boot image's decompressor). Their sources stay in the
# cache tools/deps fills (${VOREX_SRC_CACHE}); nothing of them is copied into
# the tree and the host's prebuilt archives are never linked.
#
#   vorex_add_zlib(target [DEFLATE] [FREESTANDING] [FLAGS opts...] [LINK targets...])
#   vorex_add_liblzma(target [FREESTANDING] [FLAGS opts...] [LINK targets...])
#
# Each creates an OBJECT library <target> from the library's files with the
# given compile options. LINK names interface targets whose flags apply too
# (e.g. vorex_kflags). FREESTANDING puts the C-library stand-ins of
# lib/xz/shim/ on the include path (needed with -nostdinc); without it the
# host's headers are used (host unit tests).

include_guard(GLOBAL)

file(GLOB VOREX_ZLIB_DIR LIST_DIRECTORIES true ${VOREX_SRC_CACHE}/zlib-*)
file(GLOB VOREX_XZ_DIR LIST_DIRECTORIES true ${VOREX_SRC_CACHE}/xz-utils-*)
list(FILTER VOREX_ZLIB_DIR EXCLUDE REGEX "\\.(tar|dsc|gz|bz2|xz|asc)")
list(FILTER VOREX_XZ_DIR EXCLUDE REGEX "\\.(tar|dsc|gz|bz2|xz|asc)")
if(NOT VOREX_ZLIB_DIR OR NOT VOREX_XZ_DIR)
  message(FATAL_ERROR "zlib/xz-utils sources missing under ${VOREX_SRC_CACHE}: run tools/deps")
endif()
list(SORT VOREX_ZLIB_DIR)
list(SORT VOREX_XZ_DIR)
list(GET VOREX_ZLIB_DIR -1 VOREX_ZLIB_DIR)
list(GET VOREX_XZ_DIR -1 VOREX_XZ_DIR)
set(VOREX_ZLIB_DIR ${VOREX_ZLIB_DIR} CACHE INTERNAL "")
set(VOREX_XZ_DIR ${VOREX_XZ_DIR} CACHE INTERNAL "")

set(VOREX_DEPS_SHIM ${CMAKE_SOURCE_DIR}/lib/xz/shim CACHE INTERNAL "")
set(VOREX_LIBLZMA_CONFIG ${CMAKE_SOURCE_DIR}/lib/xz/config CACHE INTERNAL "")

set(VOREX_ZLIB_INFLATE_SOURCES
  ${VOREX_ZLIB_DIR}/adler32.c ${VOREX_ZLIB_DIR}/crc32.c ${VOREX_ZLIB_DIR}/zutil.c
  ${VOREX_ZLIB_DIR}/inflate.c ${VOREX_ZLIB_DIR}/inffast.c ${VOREX_ZLIB_DIR}/inftrees.c CACHE INTERNAL "")
set(VOREX_ZLIB_DEFLATE_SOURCES
  ${VOREX_ZLIB_DIR}/deflate.c ${VOREX_ZLIB_DIR}/trees.c CACHE INTERNAL "")

set(VOREX_LZMA_DIR ${VOREX_XZ_DIR}/src/liblzma CACHE INTERNAL "")
set(VOREX_LIBLZMA_SOURCES
  ${VOREX_LZMA_DIR}/common/common.c
  ${VOREX_LZMA_DIR}/common/stream_decoder.c
  ${VOREX_LZMA_DIR}/common/stream_buffer_decoder.c
  ${VOREX_LZMA_DIR}/common/stream_flags_common.c
  ${VOREX_LZMA_DIR}/common/stream_flags_decoder.c
  ${VOREX_LZMA_DIR}/common/block_decoder.c
  ${VOREX_LZMA_DIR}/common/block_header_decoder.c
  ${VOREX_LZMA_DIR}/common/block_util.c
  ${VOREX_LZMA_DIR}/common/filter_common.c
  ${VOREX_LZMA_DIR}/common/filter_decoder.c
  ${VOREX_LZMA_DIR}/common/filter_flags_decoder.c
  ${VOREX_LZMA_DIR}/common/index_hash.c
  ${VOREX_LZMA_DIR}/common/vli_decoder.c
  ${VOREX_LZMA_DIR}/common/vli_size.c
  ${VOREX_LZMA_DIR}/check/check.c
  ${VOREX_LZMA_DIR}/check/crc32_fast.c
  ${VOREX_LZMA_DIR}/check/crc32_table.c
  ${VOREX_LZMA_DIR}/check/crc64_fast.c
  ${VOREX_LZMA_DIR}/check/crc64_table.c
  ${VOREX_LZMA_DIR}/lz/lz_decoder.c
  ${VOREX_LZMA_DIR}/lzma/lzma_decoder.c
  ${VOREX_LZMA_DIR}/lzma/lzma2_decoder.c
  ${VOREX_LZMA_DIR}/simple/simple_coder.c
  ${VOREX_LZMA_DIR}/simple/simple_decoder.c
  ${VOREX_LZMA_DIR}/simple/x86.c CACHE INTERNAL "")
set(VOREX_LIBLZMA_INCLUDES
  ${VOREX_LZMA_DIR}/api ${VOREX_LZMA_DIR}/common ${VOREX_LZMA_DIR}/check
  ${VOREX_LZMA_DIR}/lz ${VOREX_LZMA_DIR}/rangecoder ${VOREX_LZMA_DIR}/lzma
  ${VOREX_LZMA_DIR}/simple ${VOREX_LZMA_DIR}/delta ${VOREX_XZ_DIR}/src/common CACHE INTERNAL "")
# Headers a user of the library includes: <zlib.h>, <lzma.h>. Users of
# <zlib.h> define VOREX_ZLIB_DEFINITIONS as well: no C library underneath, and
# every zlib symbol carries the z_ prefix so that none collides with the
# kernel's own (crc32 above all).
set(VOREX_ZLIB_DEFINITIONS Z_SOLO Z_PREFIX CACHE INTERNAL "")
set(VOREX_ZLIB_INCLUDE ${VOREX_ZLIB_DIR} CACHE INTERNAL "")
set(VOREX_LIBLZMA_INCLUDE ${VOREX_LZMA_DIR}/api CACHE INTERNAL "")

function(_vorex_dep_common target freestanding flags link)
  target_link_libraries(${target} PRIVATE ${link})
  target_compile_options(${target} PRIVATE ${flags}
    # Outside code: built as it is, its style warnings are not ours to fix.
    -w)
  if(freestanding)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${VOREX_DEPS_SHIM})
    target_compile_definitions(${target} PRIVATE _LIBC_LIMITS_H_)
  endif()
endfunction()

function(vorex_add_zlib target)
  cmake_parse_arguments(Z "DEFLATE;FREESTANDING" "" "FLAGS;LINK" ${ARGN})
  set(srcs ${VOREX_ZLIB_INFLATE_SOURCES})
  if(Z_DEFLATE)
    list(APPEND srcs ${VOREX_ZLIB_DEFLATE_SOURCES})
  endif()
  add_library(${target} OBJECT ${srcs})
  target_compile_definitions(${target} PRIVATE ${VOREX_ZLIB_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${VOREX_ZLIB_DIR})
  _vorex_dep_common(${target} "${Z_FREESTANDING}" "${Z_FLAGS}" "${Z_LINK}")
endfunction()

function(vorex_add_liblzma target)
  cmake_parse_arguments(X "FREESTANDING" "" "FLAGS;LINK" ${ARGN})
  add_library(${target} OBJECT ${VOREX_LIBLZMA_SOURCES})
  target_compile_definitions(${target} PRIVATE HAVE_CONFIG_H TUKLIB_SYMBOL_PREFIX=lzma_)
  target_include_directories(${target} PRIVATE ${VOREX_LIBLZMA_CONFIG} ${VOREX_LIBLZMA_INCLUDES})
  _vorex_dep_common(${target} "${X_FREESTANDING}" "${X_FLAGS}" "${X_LINK}")
endfunction()
