# Text and number helpers: sequence buffers, hashing, rate limits, command-line
# parsing, escaping, hex dumps, bitmap text, formatted allocation and encodings;
# with them the x86 boot-line scanners and CPU signature helpers.
vorex_lib_sources(
  ${CMAKE_CURRENT_LIST_DIR}/siphash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seq_buf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kasprintf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap-str.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ratelimit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/argv_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/earlycpio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hexdump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errname.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uuid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_stub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ucs2_string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bcd.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/lib/cmdline.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/lib/cpu.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/lib/misc.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/lib/cmpxchg16b_emu.S)
