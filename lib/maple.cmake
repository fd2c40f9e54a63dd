# Maple tree: range B-tree of the kernel library.
vorex_lib_sources(${CMAKE_CURRENT_LIST_DIR}/maple_tree.cpp)
