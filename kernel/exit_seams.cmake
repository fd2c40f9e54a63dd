vorex_kernel_sources(exit_seams.cpp)
