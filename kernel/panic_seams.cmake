vorex_kernel_sources(panic_seams.cpp)
