# Decompressors: zlib and liblzma compiled with the kernel's flags, and the
# kernel's glue over them.
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)

vorex_add_zlib(vorex_zlib DEFLATE FREESTANDING LINK vorex_kflags)
vorex_add_liblzma(vorex_liblzma FREESTANDING LINK vorex_kflags)
set_property(GLOBAL APPEND PROPERTY VOREX_LIB_SOURCES
  $<TARGET_OBJECTS:vorex_zlib> $<TARGET_OBJECTS:vorex_liblzma>)

set(VOREX_DECOMPRESS_GLUE
  ${CMAKE_CURRENT_LIST_DIR}/decompress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decompress_inflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decompress_bunzip2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decompress_mem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz/xz_dec.cpp)
vorex_lib_sources(${VOREX_DECOMPRESS_GLUE})
# The glue sees <zlib.h> and <lzma.h> as the libraries were built; the kernel
# archive is defined at the top level, so the properties are set there.
set_source_files_properties(${VOREX_DECOMPRESS_GLUE} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS "${VOREX_ZLIB_DEFINITIONS}"
             INCLUDE_DIRECTORIES "${VOREX_DEPS_SHIM};${VOREX_ZLIB_INCLUDE};${VOREX_LIBLZMA_INCLUDE}"
             COMPILE_OPTIONS "-D_LIBC_LIMITS_H_")
