/*
 * Kernel virtual-area events:
 * alloc_vmap_area (address or error value, size, align, vstart, vend, failed):
 *   "va_start: %lu size=%lu align=%lu vstart=0x%lx vend=0x%lx failed=%d\n";
 * free_vmap_area_noflush (va_start, nr_lazy, nr_lazy_max):
 *   "va_start=0x%lx nr_lazy=%lu nr_lazy_max=%lu\n";
 * purge_vmap_area_lazy (start, end, npurged):
 *   "start=0x%lx end=0x%lx num_purged=%u\n".
 */
#pragma once

extern "C" {
void trace_alloc_vmap_area(unsigned long addr, unsigned long size, unsigned long align, unsigned long vstart,
			   unsigned long vend, int failed);
void trace_free_vmap_area_noflush(unsigned long va_start, unsigned long nr_lazy, unsigned long nr_lazy_max);
void trace_purge_vmap_area_lazy(unsigned long start, unsigned long end, unsigned int npurged);
}
