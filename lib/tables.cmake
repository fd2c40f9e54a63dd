# Bug table and exception-table sorting and search.
vorex_lib_sources(
  ${CMAKE_CURRENT_LIST_DIR}/bug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extable.cpp)
