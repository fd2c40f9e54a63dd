/* Stable merge sort of a linked list, without allocation. */
#pragma once

#include <vorex/list.h>

/* Returns <= 0 to keep a before b. */
typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

extern "C" void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
