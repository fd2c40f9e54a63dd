/*
 * Kernel objects: named, reference-counted nodes of the /sys hierarchy.
 * Only the record exists so far; registration comes with sysfs.
 */
#pragma once

#include <vorex/kref.h>
#include <vorex/list.h>

struct kset;

struct kobject {
	const char *name;
	struct list_head entry;
	struct kobject *parent;
	struct kset *kset;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
};
