# The kernel's exception-table lookup and the kernel-text predicates.
vorex_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/extable.cpp)
