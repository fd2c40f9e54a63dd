/* Start-up steps of subsystems that are not built yet. Their stand-ins in
 * main_seams.cpp are weak: the real ones replace them when linked in. */
#pragma once

#include <cstddef>
#include <vorex/compiler.h>

#define SMP_CACHE_BYTES 64

void init_vmvorex_build_id(void);
void cgroup_init_early(void);
void boot_cpu_init(void);
void setup_arch(char **cmdline_p);
void setup_nr_cpu_ids(void);
void setup_per_cpu_areas(void);
void smp_prepare_boot_cpu(void);
void boot_cpu_hotplug_init(void);

/* Time set-up, and the architecture's late time hook it may set (run once
 * per-CPU page sets exist). */
void time_init(void);
extern void (*late_time_init)(void);

/* The early pass over the command line. */
void parse_early_param(void);

/* The initcall levels: the early table, then "pure" to "late". */
void do_early_initcalls(void);
void do_initcalls(void);

/* The end of start-up: process 1 and the idle task (stand-in). */
__noreturn void rest_init(void);
