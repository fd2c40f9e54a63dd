/*
 * What the per-CPU allocator takes from the sleeping lock, the workqueues
 * and the kernel virtual-area allocator.
 */
#pragma once

#include <vorex/types.h>

#include <vorex/mutex.h>
#include <vorex/workqueue.h>

#include <asm/tlbflush.h>
#include <vorex/vmalloc.h>

#include "vmalloc_pgtable.h"

#include <vorex/slab.h>
