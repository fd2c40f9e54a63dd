vorex_lib_sources(
  ${CMAKE_CURRENT_LIST_DIR}/xarray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/radix-tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idr.cpp)
