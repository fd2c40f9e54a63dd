/*
 * Memory statistics until the counters' per-CPU differentials and their
 * folding exist: zone counters are updated in place, event counters are
 * per CPU and summed on read.
 */
#include <vorex/cpumask.h>
#include <vorex/vmstat.h>

DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	atomic_long_add(delta, &zone->vm_stat[item]);
	atomic_long_add(delta, &vm_zone_stat[item]);
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	__mod_zone_page_state(zone, item, delta);
}

unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	return zone_page_state(zone, item);
}

unsigned long sum_vm_event(enum vm_event_item item)
{
	unsigned long sum = 0;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		sum += per_cpu(vm_event_states, cpu).event[item];
	return sum;
}

void refresh_zone_stat_thresholds(void) {}
void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats) {}
void vm_events_fold_cpu(int cpu) {}
void cpu_vm_stats_fold(int cpu) {}
