#include "vmap_fixture.h"

#include <vorex/cpumask.h>
#include <trace/events/vmscan.h>
#include <vorex/notifier.h>
#include <vorex/vmstat.h>

#include "host_shim.h"

vmap_events ev;

// ---- The neighbours, recorded ----

extern "C" {
unsigned long vmalloc_base = 0xffffc90000000000UL;
unsigned int __pgtable_l5_enabled = 0;

int __cond_resched(void) { return 0; }

void trace_alloc_vmap_area(unsigned long addr, unsigned long size, unsigned long align, unsigned long vstart,
			   unsigned long vend, int failed)
{
}
void trace_free_vmap_area_noflush(unsigned long va_start, unsigned long nr_lazy, unsigned long nr_lazy_max) {}
void trace_purge_vmap_area_lazy(unsigned long start, unsigned long end, unsigned int npurged)
{
	ev.purges.push_back({start, end, npurged});
	ev.order += 'P';
}
}

void trace_mm_shrink_slab_start(struct shrinker *shr, struct shrink_control *sc, long nr_objects_to_shrink,
				unsigned long cache_items, unsigned long long delta, unsigned long total_scan,
				int priority)
{
}
void trace_mm_shrink_slab_end(struct shrinker *shr, int nid, int shrinker_retval, long unused_scan_cnt,
			      long new_scan_cnt, long total_scan)
{
}
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);

int __printk_ratelimit(const char *func) { return 1; }

void flush_tlb_kernel_range(unsigned long start, unsigned long end) { ev.flushes.push_back({start, end}); }

// The work queue runs nothing when an item is queued, only at a flush.
static struct workqueue_struct *const fake_wq = reinterpret_cast<struct workqueue_struct *>(0x1000);
struct workqueue_struct *system_wq = fake_wq;
struct workqueue_struct *system_unbound_wq = fake_wq;

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	if (work->data & 1)
		return false;
	work->data |= 1;
	ev.queued.push_back({cpu, work});
	return true;
}

extern "C" bool flush_work(struct work_struct *work)
{
	if (!(work->data & 1))
		return false;
	work->data &= ~1UL;
	work->func(work);
	return true;
}

void run_queued_work()
{
	for (size_t i = 0; i < ev.queued.size(); i++)
		flush_work(ev.queued[i].work);
}

// No vmap blocks exist in these tests: the block code is not under test.
DEFINE_PER_CPU(struct vmap_block_queue, vmap_block_queue);
extern "C" bool purge_fragmented_block(struct vmap_block *vb, struct list_head *purge_list, bool force_purge)
{
	ADD_FAILURE() << "no vmap block should exist";
	return false;
}
extern "C" void free_vmap_block(struct vmap_block *vb) { ADD_FAILURE() << "no vmap block should exist"; }
extern "C" void free_vm_area(struct vm_struct *area) { ADD_FAILURE() << "not called here"; }

// ---- Fixture ----

static struct vmap_node *const boot_node = vmap_node_array;

static void free_list(struct list_head *head)
{
	struct vmap_area *va, *n;
	list_for_each_entry_safe(va, n, head, list)
	{
		list_del(&va->list);
		kmem_cache_free(vmap_area_cache, va);
	}
	INIT_LIST_HEAD(head);
}

void VmapTest::reset(unsigned int ncpus, struct vm_struct *early)
{
	teardown();
	if (!vmap_area_cache)
		vmap_init_area_cache();

	nr_cpu_ids = ncpus;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
		xa_init(&vbq->vmap_blocks);
	}
	vmap_init_nodes();
	vmap_init_free_space(early);
	ev = vmap_events();
}

void VmapTest::teardown()
{
	if (!vmap_ready)
		return;
	free_list(&free_vmap_area_list);
	free_vmap_area_root = RB_ROOT;
	for (unsigned int i = 0; i < vmap_node_count; i++) {
		struct vmap_node *vn = &vmap_node_array[i];
		free_list(&vn->busy.head);
		free_list(&vn->lazy.head);
		for (auto &p : vn->pool)
			free_list(&p.head);
	}
	if (vmap_node_array != boot_node)
		kfree(vmap_node_array);
	vmap_node_array = boot_node;
	vmap_node_count = 1;
	vmap_node_zone_size = 1;
	vmap_ready = false;
	atomic_long_set(&vmap_lazy_pages, 0);
	vmap_drain_work.data = 0;
	nr_cpu_ids = HOST_NR_CPUS;
}

static unsigned long check_subtree(struct rb_node *n)
{
	if (!n)
		return 0;
	struct vmap_area *va = rb_entry(n, &vmap_area::rb_node);
	unsigned long m = va_size(va);
	unsigned long l = check_subtree(n->rb_left), r = check_subtree(n->rb_right);
	m = std::max(m, std::max(l, r));
	EXPECT_EQ(va->subtree_max_size, m) << "subtree maximum of " << std::hex << va->va_start;
	return m;
}

std::vector<std::pair<unsigned long, unsigned long>> VmapTest::check_free_tree()
{
	std::vector<std::pair<unsigned long, unsigned long>> out;
	check_subtree(free_vmap_area_root.rb_node);

	struct rb_node *n = rb_first(&free_vmap_area_root);
	struct vmap_area *va;
	list_for_each_entry(va, &free_vmap_area_list, list)
	{
		EXPECT_EQ(n, &va->rb_node) << "list and tree order differ";
		if (n)
			n = rb_next(n);
		EXPECT_LT(va->va_start, va->va_end);
		if (!out.empty())
			EXPECT_LT(out.back().second, va->va_start) << "free ranges overlap or touch unmerged";
		out.push_back({va->va_start, va->va_end});
	}
	EXPECT_EQ(n, nullptr);
	return out;
}

static void collect(std::map<unsigned long, unsigned long> &m, struct list_head *head)
{
	struct vmap_area *va;
	list_for_each_entry(va, head, list)
	{
		EXPECT_TRUE(m.emplace(va->va_start, va->va_end).second);
	}
}

std::map<unsigned long, unsigned long> VmapTest::busy_ranges()
{
	std::map<unsigned long, unsigned long> m;
	for (unsigned int i = 0; i < vmap_node_count; i++)
		collect(m, &vmap_node_array[i].busy.head);
	return m;
}

std::map<unsigned long, unsigned long> VmapTest::lazy_ranges()
{
	std::map<unsigned long, unsigned long> m;
	for (unsigned int i = 0; i < vmap_node_count; i++)
		collect(m, &vmap_node_array[i].lazy.head);
	return m;
}

std::map<unsigned long, unsigned long> VmapTest::pool_ranges()
{
	std::map<unsigned long, unsigned long> m;
	for (unsigned int i = 0; i < vmap_node_count; i++)
		for (unsigned int j = 0; j < MAX_VA_SIZE_PAGES; j++) {
			unsigned long before = m.size();
			collect(m, &vmap_node_array[i].pool[j].head);
			EXPECT_EQ(m.size() - before, vmap_node_array[i].pool[j].len);
		}
	return m;
}

void VmapTest::check_partition()
{
	std::map<unsigned long, unsigned long> all;
	for (auto &r : check_free_tree())
		all.emplace(r);
	for (auto *m : {new std::map<unsigned long, unsigned long>(busy_ranges()),
			new std::map<unsigned long, unsigned long>(lazy_ranges()),
			new std::map<unsigned long, unsigned long>(pool_ranges())}) {
		for (auto &r : *m)
			EXPECT_TRUE(all.emplace(r).second);
		delete m;
	}
	unsigned long next = 1;
	for (auto &r : all) {
		EXPECT_EQ(r.first, next) << std::hex << "hole or overlap at 0x" << next;
		next = r.second;
	}
	EXPECT_EQ(next, ~0UL);
}
