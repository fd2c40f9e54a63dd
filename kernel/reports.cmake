# Panic, taint and warnings; notifier chains; restart; kernel parameters.
vorex_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/panic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reboot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kexec_seams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_seams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workqueue_seams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_machine_seams.cpp)
