/* Looking up a file in a newc cpio archive held in memory, before file systems exist. */
#pragma once

#include <vorex/types.h>

#define MAX_CPIO_FILE_NAME 18

struct cpio_data {
	void *data;
	size_t size;
	char name[MAX_CPIO_FILE_NAME];
};

/* The first regular file whose name starts with path; data null and size 0 if none. */
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff);
