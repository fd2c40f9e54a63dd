# Stack dumps, CPU choice from masks, decrement-and-lock and the oops-path
# switches; stand-ins for the back-trace and
# system-information reports.
vorex_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/dump_stack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_locks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpumask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dec_and_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmi_backtrace_seams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_info_seams.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dump_stack.cpp DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/include)
