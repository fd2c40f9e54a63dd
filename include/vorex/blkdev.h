/* Block devices: the fields the name printers read. */
#pragma once

#include <vorex/types.h>

#define DISK_NAME_LEN 32

struct gendisk {
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	struct gendisk *bd_disk;
	u8 bd_partno; /* 0 for the whole disk */
};

static inline bool bdev_is_partition(const struct block_device *bdev)
{
	return bdev->bd_partno != 0;
}

/* Pages held in the page caches of all block devices. */
unsigned long nr_blockdev_pages(void);
