# Decompressors: zlib and liblzma compiled with the kernel's flags, and the
# kernel's glue over them.
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)

vorex_add_zlib(vorex_zlib FREESTANDING LINK vorex_kflags)
vorex_add_liblzma(vorex_liblzma FREESTANDING LINK vorex_kflags)
set_property(GLOBAL APPEND PROPERTY VOREX_LIB_SOURCES
  $<TARGET_OBJECTS:vorex_zlib> $<TARGET_OBJECTS:vorex_liblzma>)
