# Text and number helpers: sequence buffers, hashing, rate limits, command-line
# parsing, escaping, hex dumps, bitmap text, formatted allocation and encodings.
vorex_lib_sources(
  ${CMAKE_CURRENT_LIST_DIR}/siphash.cpp)
