# String, memory, integer-parsing and formatted-output library.
vorex_lib_sources(
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstrtox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstrtox_user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf_ptr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf_hashkey.cpp
  # Stand-ins until symbol lookup, credentials, clocks and time exist.
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf_seams.cpp)
