# The trees of I/O memory and I/O ports.
vorex_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/resource.cpp)
