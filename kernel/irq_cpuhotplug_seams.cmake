# Stand-in for moving interrupts off a CPU going down (see the file).
vorex_kernel_sources(irq/cpuhotplug_seams.cpp)
