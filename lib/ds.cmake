# Basic containers and bit operations.
vorex_lib_sources(
  rbtree.cpp
  timerqueue.cpp
  union_find.cpp
  interval_tree.cpp
  list_debug.cpp
  bitmap.cpp
  bitmap_devm.cpp
  find_bit.cpp
  sort.cpp
  bsearch.cpp
  list_sort.cpp
)
