# Interrupt requests, domains, spurious detection and replay (kernel/irq).
vorex_kernel_sources(
  irq/manage.cpp irq/irqdomain.cpp irq/spurious.cpp irq/resend.cpp
  irq/manage_seams.cpp irq/pm_seams.cpp irq/proc_seams.cpp)
