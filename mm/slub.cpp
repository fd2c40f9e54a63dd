/*
 * The object allocator's slabs: geometry of a cache, new slabs and their
 * free lists, allocation (CPU slab fast path, partial chains, node lists,
 * new slabs), freeing (CPU slab, remote frees, partial lists, empty slabs
 * back to the page allocator), bulk operations, and the deferred and
 * lock-free paths.
 */
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/cpu.h>
#include <vorex/cpumask.h>
#include <vorex/mutex.h>
#include <vorex/workqueue.h>
#include <vorex/err.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/random.h>
#include <vorex/rcupdate.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>
#include <vorex/vmstat.h>
#include <trace/events/kmem.h>

#include "page_alloc.h"
#include "slab.h"

#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
#define _THIS_IP_ ({ __label__ __here; __here: (unsigned long)&&__here; })

static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	barrier();
}

#ifndef X86_FEATURE_CX16
#define X86_FEATURE_CX16 (4 * 32 + 13) /* CMPXCHG16B */
#endif

unsigned int slub_min_order;
unsigned int slub_max_order = 3;
unsigned int slub_min_objects;
bool system_has_cmpxchg128;

void slub_detect_cmpxchg128(void)
{
	system_has_cmpxchg128 = boot_cpu_has(X86_FEATURE_CX16);
}

/* Bits a slab page may not be asked with. */
#define GFP_SLAB_BUG_MASK (__GFP_DMA32 | __GFP_HIGHMEM | ~__GFP_BITS_MASK)
/* What a new slab keeps of the caller's mask. */
#define GFP_RECLAIM_MASK                                                                                      \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | \
	 __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC)
#define GFP_CONSTRAINT_MASK (__GFP_HARDWALL | __GFP_THISNODE)

static inline bool gfpflags_allow_spinning(gfp_t gfp) { return gfp & __GFP_RECLAIM; }

/* The smallest order whose block holds size bytes. */
static unsigned int size_page_order(unsigned long size)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

/* Geometry. */

static inline bool freeptr_outside_object(const struct kmem_cache *s) { return s->offset >= s->inuse; }

/* End of the object's own bytes and, when outside it, of the free pointer. */
static inline unsigned int get_info_end(const struct kmem_cache *s)
{
	return freeptr_outside_object(s) ? s->inuse + sizeof(void *) : s->inuse;
}

static unsigned int order_objects(unsigned int order, unsigned int size)
{
	return (unsigned int)((PAGE_SIZE << order) / size);
}

static unsigned int calc_slab_order(unsigned int size, unsigned int min_order, unsigned int max_order,
				    unsigned int fract_leftover)
{
	unsigned int order;

	for (order = min_order; order <= max_order; order++) {
		unsigned int slab_size = (unsigned int)PAGE_SIZE << order;
		if (slab_size % size <= slab_size / fract_leftover)
			break;
	}
	return order;
}

int calculate_order(unsigned int size)
{
	unsigned int min_objects = slub_min_objects;
	unsigned int min_order, max_objects, order;

	if (!min_objects) {
		unsigned int nr_cpus = num_present_cpus();
		if (nr_cpus <= 1)
			nr_cpus = nr_cpu_ids;
		min_objects = 4 * (fls(nr_cpus) + 1);
	}
	max_objects = order_objects(slub_max_order, size);
	if (!max_objects)
		max_objects = 1;
	if (min_objects > max_objects)
		min_objects = max_objects;

	min_order = size_page_order((unsigned long)min_objects * size);
	if (min_order < slub_min_order)
		min_order = slub_min_order;
	if (order_objects(min_order, size) > MAX_OBJS_PER_PAGE)
		return (int)size_page_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;

	for (unsigned int fraction = 16; fraction > 1; fraction /= 2) {
		order = calc_slab_order(size, min_order, slub_max_order, fraction);
		if (order <= slub_max_order)
			return (int)order;
	}
	order = size_page_order(size);
	if (order <= MAX_PAGE_ORDER)
		return (int)order;
	return -ENOSYS;
}

/*
 * Slot layout, order, page flags and the oo/min encodings of a cache whose
 * flags, object_size, align and ctor are set. False when no geometry fits.
 */
bool calculate_sizes(struct kmem_cache_args *args, struct kmem_cache *s)
{
	slab_flags_t flags = s->flags;
	unsigned int size = ALIGN(s->object_size, (unsigned int)sizeof(void *));
	int order;

	s->inuse = size;
	if (((flags & SLAB_TYPESAFE_BY_RCU) && !args->use_freeptr_offset) || (flags & SLAB_POISON) || s->ctor ||
	    ((flags & SLAB_RED_ZONE) && s->object_size < sizeof(void *))) {
		/* The object's bytes must survive while it is free: keep the pointer after it. */
		s->offset = size;
		size += sizeof(void *);
	} else if ((flags & SLAB_TYPESAFE_BY_RCU) && args->use_freeptr_offset) {
		s->offset = args->freeptr_offset;
	} else {
		/* In the middle, away from the ends that overruns reach first. */
		s->offset = ALIGN_DOWN(s->object_size / 2, (unsigned int)sizeof(void *));
	}

	size = ALIGN(size, s->align ? s->align : 1u);
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);

	order = calculate_order(size);
	if (order < 0 || order > MAX_PAGE_ORDER)
		return false;

	s->allocflags = __GFP_COMP;
	if (flags & SLAB_CACHE_DMA)
		s->allocflags |= __GFP_DMA;
	if (flags & SLAB_CACHE_DMA32)
		s->allocflags |= __GFP_DMA32;
	if (flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make((unsigned int)order, size);
	s->min = oo_make(size_page_order(size), size);
	return oo_objects(s->oo) != 0;
}

void set_min_partial(struct kmem_cache *s, unsigned long min)
{
	if (min < 5)
		min = 5;
	else if (min > 10)
		min = 10;
	s->min_partial = min;
}

void set_cpu_partial(struct kmem_cache *s)
{
	unsigned int nr_objects;

	if (s->size >= PAGE_SIZE)
		nr_objects = 6;
	else if (s->size >= 1024)
		nr_objects = 24;
	else if (s->size >= 256)
		nr_objects = 52;
	else
		nr_objects = 120;
	s->cpu_partial = nr_objects;
	/* A chain is assumed half full: twice the target in objects. */
	s->cpu_partial_slabs = DIV_ROUND_UP(nr_objects * 2, oo_objects(s->oo));
}

int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	int err;

	if (s->random_seq)
		return 0;
	err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	if (s->random_seq)
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	return 0;
}

bool slub_init_zeroing_allowed(const struct kmem_cache *s)
{
	return !s->ctor && !(s->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON));
}

bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *s)
{
	if (static_key_enabled(&init_on_alloc)) {
		if (s->ctor)
			return false;
		if (s->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

/* Free pointers: next XOR the cache's key XOR the byte-reversed address of the word. */

static inline unsigned long freelist_ptr_encode(const struct kmem_cache *s, void *ptr, unsigned long ptr_addr)
{
	return (unsigned long)ptr ^ s->random ^ __builtin_bswap64(ptr_addr);
}

static inline void set_freepointer(const struct kmem_cache *s, void *object, void *fp)
{
	unsigned long ptr_addr = (unsigned long)object + s->offset;

	/* Linking an object to itself: the object was freed twice. */
	BUG_ON(object == fp);
	*(unsigned long *)ptr_addr = freelist_ptr_encode(s, fp, ptr_addr);
}

static inline void prefetch_freepointer(const struct kmem_cache *s, void *object)
{
	if (object)
		__builtin_prefetch((char *)object + s->offset, 1);
}

/* Clears the free-pointer word of an object handed out, when freed objects are zeroed. */
static inline void maybe_wipe_obj_freeptr(struct kmem_cache *s, void *obj)
{
	if (unlikely(slab_want_init_on_free(s)) && obj && !freeptr_outside_object(s))
		memset((char *)obj + s->offset, 0, sizeof(void *));
}

/* 16-byte compare-exchanges. */

union slab_counters {
	unsigned long counters;
	struct {
		unsigned inuse : 16;
		unsigned objects : 15;
		unsigned frozen : 1;
	};
};

static_assert(sizeof(union slab_counters) == sizeof(unsigned long));

static __always_inline bool cmpxchg128_locked(freelist_aba_t *ptr, freelist_aba_t old, freelist_aba_t new_)
{
	u64 lo = (u64)old.full, hi = (u64)(old.full >> 64);
	bool ok;

	asm volatile("lock cmpxchg16b %[m]"
		     : "=@ccz"(ok), [m] "+m"(ptr->full), "+a"(lo), "+d"(hi)
		     : "b"((u64)new_.full), "c"((u64)(new_.full >> 64))
		     : "memory");
	return ok;
}

#ifdef VOREX_HOST_TEST
#define CMPXCHG16B_EMU "vx_this_cpu_cmpxchg16b_emu"
#else
#define CMPXCHG16B_EMU "this_cpu_cmpxchg16b_emu"
#endif

/*
 * This CPU's copy of a per-CPU pair, replaced only when both words match.
 * No bus lock: only this CPU writes it; the instruction (or the emulation
 * with interrupts off) is atomic against an interrupt on this CPU.
 */
static __always_inline bool this_cpu_try_cmpxchg128(freelist_aba_t *pcp, freelist_aba_t old, freelist_aba_t new_)
{
	u64 lo = (u64)old.full, hi = (u64)(old.full >> 64);
	bool ok;

#ifdef VOREX_HOST_TEST
	/* User space has GS base 0: the segment-relative address is the copy's own. */
	pcp = this_cpu_ptr(pcp);
#endif
	if (system_has_cmpxchg128) {
		asm volatile("cmpxchg16b %%gs:(%[p])"
			     : "=@ccz"(ok), "+a"(lo), "+d"(hi)
			     : [p] "r"(pcp), "b"((u64)new_.full), "c"((u64)(new_.full >> 64))
			     : "memory");
	} else {
		asm volatile(
#ifdef VOREX_HOST_TEST
			"lea -128(%%rsp), %%rsp\n\t"
#endif
			"call " CMPXCHG16B_EMU "\n\t"
#ifdef VOREX_HOST_TEST
			"lea 128(%%rsp), %%rsp\n\t"
#endif
			: "=@ccz"(ok), "+a"(lo), "+d"(hi)
			: "S"(pcp), "b"((u64)new_.full), "c"((u64)(new_.full >> 64))
			: "memory");
	}
	return ok;
}

static inline unsigned long next_tid(unsigned long tid) { return tid + 1; }

static inline bool __update_cpu_freelist_fast(struct kmem_cache *s, void *freelist_old, void *freelist_new,
					      unsigned long tid)
{
	freelist_aba_t old = {{freelist_old, tid}};
	freelist_aba_t new_ = {{freelist_new, next_tid(tid)}};

	return this_cpu_try_cmpxchg128(&s->cpu_slab->freelist_tid, old, new_);
}

static inline void slab_lock(struct slab *slab)
{
	while (test_and_set_bit_lock(SL_locked, &slab->flags.f))
		cpu_relax();
}

static inline void slab_unlock(struct slab *slab) { clear_bit_unlock(SL_locked, &slab->flags.f); }

/*
 * Replaces a slab's (freelist, counters) when both still hold the expected
 * values: one locked 16-byte compare-exchange for caches that may use it,
 * else under the slab's bit lock with interrupts off.
 */
static bool slab_update_freelist(struct kmem_cache *s, struct slab *slab, void *freelist_old,
				 unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	bool ok;

	if (s->flags & __CMPXCHG_DOUBLE) {
		freelist_aba_t old = {{freelist_old, counters_old}};
		freelist_aba_t new_ = {{freelist_new, counters_new}};
		ok = cmpxchg128_locked(&slab->freelist_counter, old, new_);
	} else {
		unsigned long flags;

		local_irq_save(flags);
		slab_lock(slab);
		ok = slab->freelist == freelist_old && slab->counters == counters_old;
		if (ok) {
			slab->freelist = freelist_new;
			slab->counters = counters_new;
		}
		slab_unlock(slab);
		local_irq_restore(flags);
	}
	if (!ok)
		cpu_relax();
	return ok;
}

/* Per-CPU slab lock, always with interrupts off. */
#define local_lock_cpu_slab(s, flags) local_lock_irqsave(&this_cpu_ptr((s)->cpu_slab)->lock, flags)
#define local_unlock_cpu_slab(s, flags) local_unlock_irqrestore(&this_cpu_ptr((s)->cpu_slab)->lock, flags)

/* Node partial lists. */

static inline void add_partial(struct kmem_cache_node *n, struct slab *slab, bool tail)
{
	n->nr_partial++;
	if (tail)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
	set_bit(SL_partial, &slab->flags.f);
}

static inline void remove_partial(struct kmem_cache_node *n, struct slab *slab)
{
	list_del(&slab->slab_list);
	clear_bit(SL_partial, &slab->flags.f);
	n->nr_partial--;
}

static inline bool pfmemalloc_match(struct slab *slab, gfp_t gfpflags)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return gfp_pfmemalloc_allowed(gfpflags);
	return true;
}

/* Deferred work of the lock-free paths; one record per CPU. */
static void free_deferred_objects(struct irq_work *work);

static DEFINE_PER_CPU(struct defer_free, defer_free_objects) = {
	.objects = {nullptr},
	.slabs = {nullptr},
	.work = IRQ_WORK_INIT(free_deferred_objects),
};

/*
 * Pseudo-random state per CPU for free-order starts chosen where the
 * general generator may not be called. Seeded once at late start-up; the
 * fixed start values only keep the generator out of its all-zero state.
 */
struct rnd_state {
	u32 s1, s2, s3, s4;
};

static DEFINE_PER_CPU(struct rnd_state, slab_rnd_state) = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321};

static u32 prandom_u32_state(struct rnd_state *state)
{
#define TAUSWORTHE(s, a, b, c, d) ((((s) & (c)) << (d)) ^ ((((s) << (a)) ^ (s)) >> (b)))
	state->s1 = TAUSWORTHE(state->s1, 6U, 13U, 4294967294U, 18U);
	state->s2 = TAUSWORTHE(state->s2, 2U, 27U, 4294967288U, 2U);
	state->s3 = TAUSWORTHE(state->s3, 13U, 21U, 4294967280U, 7U);
	state->s4 = TAUSWORTHE(state->s4, 3U, 12U, 4294967168U, 13U);
#undef TAUSWORTHE
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

/* New slabs. */

static struct slab *alloc_slab_page(gfp_t flags, int node, struct kmem_cache_order_objects oo, bool allow_spin)
{
	unsigned int order = oo_order(oo);
	struct page *page;
	struct slab *slab;
	bool pfmemalloc;

	if (node == NUMA_NO_NODE)
		node = 0;
	if (allow_spin)
		page = __alloc_frozen_pages_noprof(flags, order, node, nullptr);
	else
		page = alloc_frozen_pages_nolock_noprof(0, node, order);
	if (!page)
		return nullptr;

	/* The reserve mark shares its word with slab_cache: read it first. */
	pfmemalloc = reinterpret_cast<unsigned long>(page->lru.next) & PAGE_PFMEMALLOC_MARK;
	__SetPageSlab(page);
	slab = page_slab(page);
	slab->slab_cache = nullptr;
	if (pfmemalloc)
		set_bit(SL_pfmemalloc, &slab->flags.f);
	return slab;
}

/* The slot after pos in the random order that this slab has (entries past its end skipped). */
static void *next_freelist_entry(struct kmem_cache *s, unsigned long *pos, void *start,
				 unsigned long page_limit, unsigned long freelist_count)
{
	unsigned int idx;

	do {
		idx = s->random_seq[*pos];
		*pos += 1;
		if (*pos >= freelist_count)
			*pos = 0;
	} while (unlikely(idx >= page_limit));
	return (char *)start + idx;
}

/*
 * A uniform value below ceil from the general generator (through its
 * byte interface: the kernel links no bit-search library yet).
 */
static u32 random_u32_below(u32 ceil)
{
	u32 r;

	get_random_bytes(&r, sizeof(r));
	return (u32)(((u64)r * ceil) >> 32);
}

static inline void *setup_object(struct kmem_cache *s, void *object)
{
	if (unlikely(s->ctor))
		s->ctor(object);
	return object;
}

static bool shuffle_freelist(struct kmem_cache *s, struct slab *slab, bool allow_spin)
{
	unsigned long freelist_count = oo_objects(s->oo);
	unsigned long page_limit, pos;
	void *start, *cur, *next;

	if (slab->objects < 2 || !s->random_seq)
		return false;

	if (allow_spin)
		pos = random_u32_below((u32)freelist_count);
	else
		pos = prandom_u32_state(this_cpu_ptr(&slab_rnd_state)) % freelist_count;

	page_limit = (unsigned long)slab->objects * s->size;
	start = slab_address(slab);

	cur = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
	cur = setup_object(s, cur);
	slab->freelist = cur;
	for (unsigned int idx = 1; idx < slab->objects; idx++) {
		next = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
		next = setup_object(s, next);
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct kmem_cache_order_objects oo = s->oo;
	bool allow_spin = gfpflags_allow_spinning(flags);
	struct slab *slab;
	gfp_t alloc_gfp;
	void *start, *p, *next;
	unsigned int order;

	flags &= allowed_gfp_bits;
	flags |= s->allocflags;

	/* A first try at the preferred order that gives up fast under pressure. */
	alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;

	slab = alloc_slab_page(alloc_gfp, node, oo, allow_spin);
	if (unlikely(!slab)) {
		oo = s->min;
		alloc_gfp = flags;
		slab = alloc_slab_page(alloc_gfp, node, oo, allow_spin);
		if (unlikely(!slab))
			return nullptr;
	}

	slab->objects = oo_objects(oo);
	slab->inuse = 0;
	slab->frozen = 0;
	slab->obj_exts = 0;

	if (static_key_enabled(&memcg_kmem_online_key) && (s->flags & SLAB_ACCOUNT))
		(void)alloc_slab_obj_exts(slab, s, flags, true);

	order = oo_order(oo);
	mod_node_page_state(NODE_DATA(slab_nid(slab)),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    (long)(PAGE_SIZE << order));

	slab->slab_cache = s;

	if (shuffle_freelist(s, slab, allow_spin))
		return slab;

	start = slab_address(slab);
	start = setup_object(s, start);
	slab->freelist = start;
	p = start;
	for (unsigned int idx = 0; idx < slab->objects - 1u; idx++) {
		next = (char *)p + s->size;
		next = setup_object(s, next);
		set_freepointer(s, p, next);
		p = next;
	}
	set_freepointer(s, p, nullptr);
	return slab;
}

static struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & (GFP_RECLAIM_MASK | GFP_CONSTRAINT_MASK), node);
}

static inline bool is_plain_kmalloc_cache(const struct kmem_cache *s)
{
	return (s->flags & SLAB_KMALLOC) &&
	       !(s->flags & (SLAB_CACHE_DMA | SLAB_ACCOUNT | SLAB_RECLAIM_ACCOUNT | SLAB_NO_OBJ_EXT));
}

int alloc_slab_obj_exts(struct slab *slab, struct kmem_cache *s, gfp_t gfp, bool new_slab)
{
	bool allow_spin = gfpflags_allow_spinning(gfp);
	unsigned int objects = slab->objects;
	unsigned long new_exts, old_exts;
	struct slabobj_ext *vec;

	gfp &= ~(__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT | __GFP_NOFAIL);
	/* The vector itself must not get a vector. */
	if (is_plain_kmalloc_cache(s))
		gfp |= __GFP_NO_OBJ_EXT;

	if (allow_spin)
		vec = (struct slabobj_ext *)__kmalloc_node_noprof(objects * sizeof(struct slabobj_ext), nullptr,
								   gfp | __GFP_ZERO, slab_nid(slab));
	else
		vec = (struct slabobj_ext *)kmalloc_nolock_noprof(objects * sizeof(struct slabobj_ext),
								   (gfp & __GFP_NO_OBJ_EXT) | __GFP_ZERO,
								   slab_nid(slab));
	if (!vec)
		return READ_ONCE(slab->obj_exts) > OBJEXTS_FLAGS_MASK ? 0 : -ENOMEM;

	new_exts = (unsigned long)vec | MEMCG_DATA_OBJEXTS;
	if (!allow_spin)
		new_exts |= OBJEXTS_NOSPIN_ALLOC;

	if (new_slab) {
		slab->obj_exts = new_exts;
		return 0;
	}
	old_exts = READ_ONCE(slab->obj_exts);
	if (old_exts > OBJEXTS_FLAGS_MASK ||
	    !__atomic_compare_exchange_n(&slab->obj_exts, &old_exts, new_exts, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED)) {
		/* Another context installed one first. */
		if (allow_spin)
			kfree(vec);
		else
			kfree_nolock(vec);
	}
	return 0;
}

/* Slabs back to the page allocator. */

void __free_slab(struct kmem_cache *s, struct slab *slab)
{
	struct page *page = slab_page(slab);
	unsigned int order = slab_order(slab);
	unsigned long exts = slab->obj_exts;

	__clear_bit(SL_pfmemalloc, &slab->flags.f);
	page->mapping = nullptr;
	__ClearPageSlab(page);
	slab->slab_cache = nullptr;
	if (exts > OBJEXTS_FLAGS_MASK) {
		void *vec = (void *)(exts & ~OBJEXTS_FLAGS_MASK);
		if (exts & OBJEXTS_NOSPIN_ALLOC)
			kfree_nolock(vec);
		else
			kfree(vec);
	}
	slab->obj_exts = 0;
	mod_node_page_state(NODE_DATA(slab_nid(slab)),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    -(long)(PAGE_SIZE << order));
	free_frozen_pages(page, order);
}

void rcu_free_slab(struct callback_head *h)
{
	struct slab *slab = container_of(h, &slab::callback_head);

	__free_slab(slab->slab_cache, slab);
}

void discard_slab(struct kmem_cache *s, struct slab *slab)
{
	/* Objects of a type-safe cache may still be read until a grace period ends. */
	if (unlikely(s->flags & SLAB_TYPESAFE_BY_RCU))
		call_rcu(&slab->callback_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

/* Per-CPU partial chains and deactivation. */

void __put_partials(struct kmem_cache *s, struct slab *partial_slab)
{
	struct kmem_cache_node *n = get_node(s, 0);
	struct slab *slab, *slab_to_discard = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	while (partial_slab) {
		slab = partial_slab;
		partial_slab = slab->next;
		if (unlikely(!slab->inuse && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, true);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	while (slab_to_discard) {
		slab = slab_to_discard;
		slab_to_discard = slab_to_discard->next;
		discard_slab(s, slab);
	}
}

void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain)
{
	struct kmem_cache_cpu *c;
	struct slab *oldslab, *slab_to_put = nullptr;
	unsigned long flags;
	int slabs = 0;

	local_lock_cpu_slab(s, flags);
	c = this_cpu_ptr(s->cpu_slab);
	oldslab = c->partial;
	if (oldslab) {
		if (drain && oldslab->slabs >= (int)s->cpu_partial_slabs) {
			/* Full chain: spill it whole and start over with this slab. */
			slab_to_put = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slabs++;
	slab->slabs = slabs;
	slab->next = oldslab;
	c->partial = slab;
	local_unlock_cpu_slab(s, flags);

	if (slab_to_put)
		__put_partials(s, slab_to_put);
}

/* Spills this CPU's partial chain to the node list. */
static void put_partials(struct kmem_cache *s)
{
	struct slab *partial_slab;
	unsigned long flags;

	local_lock_cpu_slab(s, flags);
	partial_slab = this_cpu_ptr(s->cpu_slab)->partial;
	this_cpu_ptr(s->cpu_slab)->partial = nullptr;
	local_unlock_cpu_slab(s, flags);
	if (partial_slab)
		__put_partials(s, partial_slab);
}

void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist)
{
	struct kmem_cache_node *n = get_node(s, slab_nid(slab));
	int free_delta = 0;
	void *nextfree, *freelist_iter, *freelist_tail = nullptr;
	bool tail = false;
	union slab_counters old, new_;
	void *old_freelist, *new_freelist;
	unsigned long flags;

	/* Other CPUs freed into it: it is the less hot one, so the tail. */
	if (READ_ONCE(slab->freelist))
		tail = true;

	freelist_iter = freelist;
	while (freelist_iter) {
		nextfree = get_freepointer(s, freelist_iter);
		freelist_tail = freelist_iter;
		free_delta++;
		freelist_iter = nextfree;
	}

	do {
		old_freelist = READ_ONCE(slab->freelist);
		old.counters = READ_ONCE(slab->counters);
		new_.counters = old.counters;
		new_.frozen = 0;
		if (freelist_tail) {
			new_.inuse -= free_delta;
			set_freepointer(s, freelist_tail, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
	} while (!slab_update_freelist(s, slab, old_freelist, old.counters, new_freelist, new_.counters));

	if (!new_.inuse && n->nr_partial >= s->min_partial) {
		discard_slab(s, slab);
	} else if (new_freelist) {
		spin_lock_irqsave(&n->list_lock, flags);
		add_partial(n, slab, tail);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
}

/* A CPU slab displaced where locks may not be taken: deactivated later by interrupt work. */
static void defer_deactivate_slab(struct slab *slab, void *flush_freelist)
{
	struct defer_free *df = this_cpu_ptr(&defer_free_objects);

	slab->flush_freelist = flush_freelist;
	if (llist_add(&slab->llnode, &df->slabs))
		irq_work_queue(&df->work);
}

/* Allocation. */

/*
 * Takes all of a slab's free objects for the caller. A CPU slab stays frozen
 * only while it had any; a slab taken from a list is frozen in any case.
 */
static void *take_slab_freelist(struct kmem_cache *s, struct slab *slab, bool freeze)
{
	union slab_counters new_;
	unsigned long counters;
	void *freelist;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
		new_.counters = counters;
		new_.inuse = slab->objects;
		new_.frozen = freeze || freelist != nullptr;
	} while (!slab_update_freelist(s, slab, freelist, counters, nullptr, new_.counters));
	return freelist;
}

/* Takes all of a CPU slab's own free objects; the slab stays frozen while it had any. */
static void *get_freelist(struct kmem_cache *s, struct slab *slab)
{
	return take_slab_freelist(s, slab, false);
}

/* Makes a slab from a list the caller's: all its free objects, frozen. */
static void *freeze_slab(struct kmem_cache *s, struct slab *slab)
{
	return take_slab_freelist(s, slab, true);
}

struct partial_context {
	gfp_t flags;
	unsigned int orig_size;
};

static struct slab *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, struct partial_context *pc)
{
	struct slab *slab, *partial = nullptr;
	unsigned long flags;
	unsigned int partial_slabs = 0;

	if (!n || !n->nr_partial)
		return nullptr;

	if (gfpflags_allow_spinning(pc->flags)) {
		spin_lock_irqsave(&n->list_lock, flags);
	} else {
		local_irq_save(flags);
		if (!spin_trylock(&n->list_lock)) {
			local_irq_restore(flags);
			return nullptr;
		}
	}
	for (struct slab *cur : list_entries_safe(&n->partial, &slab::slab_list)) {
		slab = cur;
		if (!pfmemalloc_match(slab, pc->flags))
			continue;
		remove_partial(n, slab);
		if (!partial) {
			partial = slab;
		} else {
			put_cpu_partial(s, slab, 0);
			partial_slabs++;
		}
		if (!s->cpu_partial_slabs)
			break;
		if (partial_slabs > s->cpu_partial_slabs / 2)
			break;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return partial;
}

void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, struct kmem_cache_cpu *c,
		    unsigned int orig_size)
{
	bool allow_spin = gfpflags_allow_spinning(gfpflags);
	bool try_thisnode = true;
	struct partial_context pc;
	struct slab *slab;
	unsigned long flags;
	void *freelist;

reread_slab:
	slab = READ_ONCE(c->slab);
	if (!slab) {
		/* Only node 0 has slab structures. */
		if (node != NUMA_NO_NODE && node != 0)
			node = NUMA_NO_NODE;
		goto new_slab;
	}

	if (unlikely(!pfmemalloc_match(slab, gfpflags) && allow_spin))
		goto deactivate_slab;

	local_lock_cpu_slab(s, flags);
	if (unlikely(slab != c->slab)) {
		local_unlock_cpu_slab(s, flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;

	freelist = get_freelist(s, slab);
	if (!freelist) {
		/* Full: it leaves the CPU. */
		c->slab = nullptr;
		c->tid = next_tid(c->tid);
		local_unlock_cpu_slab(s, flags);
		goto new_slab;
	}

load_freelist:
	/* Lock held; freelist is a list of the CPU slab. */
	c->freelist = get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	local_unlock_cpu_slab(s, flags);
	return freelist;

deactivate_slab:
	local_lock_cpu_slab(s, flags);
	if (slab != c->slab) {
		local_unlock_cpu_slab(s, flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_unlock_cpu_slab(s, flags);
	deactivate_slab(s, slab, freelist);

new_slab:
	while (READ_ONCE(c->partial)) {
		local_lock_cpu_slab(s, flags);
		if (unlikely(c->slab)) {
			local_unlock_cpu_slab(s, flags);
			goto reread_slab;
		}
		if (unlikely(!c->partial)) {
			local_unlock_cpu_slab(s, flags);
			break;
		}
		slab = c->partial;
		c->partial = slab->next;

		if (unlikely(!pfmemalloc_match(slab, gfpflags) && allow_spin)) {
			local_unlock_cpu_slab(s, flags);
			slab->next = nullptr;
			__put_partials(s, slab);
			continue;
		}

		freelist = freeze_slab(s, slab);
		c->slab = slab;
		goto load_freelist;
	}

new_objects:
	pc.flags = gfpflags;
	if (unlikely(node != NUMA_NO_NODE && !(gfpflags & __GFP_THISNODE) && try_thisnode)) {
		if (!allow_spin)
			pc.flags = gfpflags | __GFP_THISNODE;
		else
			pc.flags = GFP_NOWAIT | __GFP_THISNODE;
	}
	pc.orig_size = orig_size;
	slab = get_partial_node(s, get_node(s, node == NUMA_NO_NODE ? 0 : node), &pc);
	if (slab) {
		freelist = freeze_slab(s, slab);
		goto retry_load_slab;
	}

	slab = new_slab(s, pc.flags, node);
	c = this_cpu_ptr(s->cpu_slab);
	if (unlikely(!slab)) {
		if (node != NUMA_NO_NODE && !(gfpflags & __GFP_THISNODE) && try_thisnode) {
			try_thisnode = false;
			goto new_objects;
		}
		return nullptr;
	}

	/* A new slab is taken whole. */
	freelist = slab->freelist;
	slab->freelist = nullptr;
	slab->inuse = slab->objects;
	slab->frozen = 1;

	if (unlikely(!pfmemalloc_match(slab, gfpflags) && allow_spin)) {
		/* One object from the reserves; the rest do not stay in reach. */
		deactivate_slab(s, slab, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_slab:
	local_lock_cpu_slab(s, flags);
	if (unlikely(c->slab)) {
		void *flush_freelist = c->freelist;
		struct slab *flush_slab = c->slab;

		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		local_unlock_cpu_slab(s, flags);

		if (allow_spin)
			deactivate_slab(s, flush_slab, flush_freelist);
		else
			defer_deactivate_slab(flush_slab, flush_freelist);
		goto retry_load_slab;
	}
	c->slab = slab;
	goto load_freelist;
}

/*
 * The slow path, or the busy indication (-EBUSY as a pointer) for a caller
 * that may not spin while this CPU's slab lock is held.
 */
static void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
			  struct kmem_cache_cpu *c, unsigned int orig_size)
{
	if (!gfpflags_allow_spinning(gfpflags) && local_trylock_held(&this_cpu_ptr(s->cpu_slab)->lock))
		return ERR_PTR(-EBUSY);
	return ___slab_alloc(s, gfpflags, node, addr, c, orig_size);
}

/* CPU slab fast path, else the slow path. */
static __always_inline void *__slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node,
					       unsigned long addr, size_t orig_size)
{
	struct kmem_cache_cpu *c;
	struct slab *slab;
	unsigned long tid;
	void *object;

redo:
	c = this_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();
	object = READ_ONCE(c->freelist);
	slab = READ_ONCE(c->slab);

	if (unlikely(!object || !slab)) {
		object = __slab_alloc(s, gfpflags, node, addr, c, (unsigned int)orig_size);
	} else {
		void *next_object = get_freepointer(s, object);

		if (unlikely(!__update_cpu_freelist_fast(s, object, next_object, tid)))
			goto redo;
		prefetch_freepointer(s, next_object);
	}
	return object;
}

/* Top of this CPU's main sheaf, or NULL when the sheaves cannot serve. */
static void *alloc_from_pcs(struct kmem_cache *s, gfp_t gfp)
{
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	void *object;

	if (!local_trylock(&pcs->lock))
		return nullptr;
	if (unlikely(pcs->main->size == 0)) {
		pcs = __pcs_replace_empty_main(s, pcs, gfp);
		if (unlikely(!pcs))
			return nullptr;
	}
	object = pcs->main->objects[pcs->main->size - 1];
	pcs->main->size--;
	local_unlock(&pcs->lock);
	return object;
}

bool slab_post_alloc_hook(struct kmem_cache *s, struct list_lru *lru, gfp_t flags, size_t size, void **p,
			  bool init, unsigned int orig_size)
{
	/* Zeroing covers the whole object, not only the requested bytes. */
	if (unlikely(init))
		for (size_t i = 0; i < size; i++)
			if (p[i])
				memset(p[i], 0, s->object_size);

	if (static_key_enabled(&memcg_kmem_online_key) && ((flags & __GFP_ACCOUNT) || (s->flags & SLAB_ACCOUNT)))
		return __memcg_slab_post_alloc_hook(s, lru, flags, size, p);
	return true;
}

/*
 * One object for the ordinary entry points. A caller that may not spin and
 * finds this CPU's slab lock taken (it interrupted the slow path) gets
 * NULL: only the lock-free kmalloc understands the busy indication.
 */
void *slab_alloc_node(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags, int node, unsigned long addr,
		      size_t orig_size)
{
	void *object = nullptr;
	bool init;

	if (unlikely(!s))
		return nullptr;

	if (s->cpu_sheaves)
		object = alloc_from_pcs(s, gfpflags);
	if (!object)
		object = __slab_alloc_node(s, gfpflags, node, addr, orig_size);
	if (unlikely(IS_ERR(object)))
		object = nullptr;

	maybe_wipe_obj_freeptr(s, object);
	init = slab_want_init_on_alloc(gfpflags, s);
	if (object && unlikely(!slab_post_alloc_hook(s, lru, gfpflags, 1, &object, init, (unsigned int)orig_size))) {
		memcg_alloc_abort_single(s, object);
		object = nullptr;
	}
	return object;
}

void *slab_alloc_nolock(struct kmem_cache *s, gfp_t gfp_flags, int node, unsigned long addr, size_t orig_size)
{
	void *object;

	if (in_nmi() && local_trylock_held(&this_cpu_ptr(s->cpu_slab)->lock))
		return ERR_PTR(-EBUSY);
	object = __slab_alloc_node(s, gfp_flags, node, addr, orig_size);
	if (!IS_ERR_OR_NULL(object))
		maybe_wipe_obj_freeptr(s, object);
	return object;
}

extern "C" void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t gfpflags)
{
	void *ret = slab_alloc_node(s, nullptr, gfpflags, NUMA_NO_NODE, _RET_IP_, s ? s->object_size : 0);

	if (s)
		trace_kmem_cache_alloc(_RET_IP_, ret, s, gfpflags, NUMA_NO_NODE);
	return ret;
}

extern "C" void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags)
{
	void *ret = slab_alloc_node(s, lru, gfpflags, NUMA_NO_NODE, _RET_IP_, s ? s->object_size : 0);

	if (s)
		trace_kmem_cache_alloc(_RET_IP_, ret, s, gfpflags, NUMA_NO_NODE);
	return ret;
}

extern "C" void *kmem_cache_alloc_node_noprof(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	void *ret = slab_alloc_node(s, nullptr, gfpflags, node, _RET_IP_, s ? s->object_size : 0);

	if (s)
		trace_kmem_cache_alloc(_RET_IP_, ret, s, gfpflags, node);
	return ret;
}

extern "C" bool kmem_cache_charge(void *objp, gfp_t gfpflags)
{
	struct slab *slab;
	struct kmem_cache *s;
	struct slabobj_ext *vec;

	if (!static_key_enabled(&memcg_kmem_online_key))
		return true;
	slab = virt_to_slab(objp);
	if (!slab) {
		/* A large kmalloc block: charged as pages once. */
		struct page *page = compound_head(virt_to_page(objp));
		unsigned int order = folio_order(page_folio(page));

		if (page->memcg_data & MEMCG_DATA_KMEM)
			return true;
		if (__memcg_kmem_charge_page(page, gfpflags, (int)order))
			return false;
		mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, -(long)(PAGE_SIZE << order));
		lruvec_stat_mod_folio(page_folio(page), NR_SLAB_UNRECLAIMABLE_B, (long)(PAGE_SIZE << order));
		return true;
	}
	s = slab->slab_cache;
	if (is_plain_kmalloc_cache(s))
		return true;
	if (slab->obj_exts > OBJEXTS_FLAGS_MASK) {
		vec = (struct slabobj_ext *)(slab->obj_exts & ~OBJEXTS_FLAGS_MASK);
		if (vec[obj_to_index(s, slab, objp)].objcg)
			return true;
	}
	return __memcg_slab_post_alloc_hook(s, nullptr, gfpflags, 1, &objp);
}

int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	struct kmem_cache_cpu *c;
	unsigned long irqflags;
	size_t i;

	local_lock_cpu_slab(s, irqflags);
	c = this_cpu_ptr(s->cpu_slab);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;

		if (unlikely(!object)) {
			/* The slow path takes the lock itself: a tid step marks the gap. */
			c->tid = next_tid(c->tid);
			local_unlock_cpu_slab(s, irqflags);

			p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, _RET_IP_, c, s->object_size);
			if (unlikely(!p[i]))
				goto error;
			c = this_cpu_ptr(s->cpu_slab);
			maybe_wipe_obj_freeptr(s, p[i]);
			local_lock_cpu_slab(s, irqflags);
			continue;
		}
		c->freelist = get_freepointer(s, object);
		p[i] = object;
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	c->tid = next_tid(c->tid);
	local_unlock_cpu_slab(s, irqflags);
	return (int)i;

error:
	__kmem_cache_free_bulk(s, i, p);
	return 0;
}

extern "C" int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	size_t i = 0;

	if (!size || !s)
		return 0;

	if (s->cpu_sheaves) {
		while (i < size) {
			struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
			struct slab_sheaf *main;
			unsigned int batch;

			if (!local_trylock(&pcs->lock))
				break;
			if (unlikely(pcs->main->size == 0)) {
				struct slab_sheaf *full;

				if (pcs->spare && pcs->spare->size > 0) {
					struct slab_sheaf *tmp = pcs->main;
					pcs->main = pcs->spare;
					pcs->spare = tmp;
				} else if (get_node(s, 0)->barn &&
					   (full = barn_replace_empty_sheaf(get_node(s, 0)->barn, pcs->main))) {
					pcs->main = full;
				} else {
					local_unlock(&pcs->lock);
					break;
				}
			}
			main = pcs->main;
			batch = (unsigned int)(size - i) < main->size ? (unsigned int)(size - i) : main->size;
			main->size -= batch;
			memcpy(p + i, main->objects + main->size, batch * sizeof(void *));
			local_unlock(&pcs->lock);
			i += batch;
		}
	}

	if (i < size && unlikely(!__kmem_cache_alloc_bulk(s, flags, size - i, p + i))) {
		if (i > 0)
			__kmem_cache_free_bulk(s, i, p);
		return 0;
	}

	bool init = slab_want_init_on_alloc(flags, s);
	if (unlikely(!slab_post_alloc_hook(s, nullptr, flags, size, p, init, s->object_size))) {
		if (size == 1) {
			memcg_alloc_abort_single(s, p[0]);
			p[0] = nullptr;
		} else {
			kmem_cache_free_bulk(s, size, p);
		}
		return 0;
	}
	return (int)size;
}

/* Freeing. */

bool slab_free_hook(struct kmem_cache *s, void *x, bool init)
{
	if (unlikely(init)) {
		unsigned int inuse = get_info_end(s);
		unsigned int rsize = (s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0;

		memset(x, 0, s->object_size);
		memset((char *)x + inuse, 0, s->size - inuse - rsize);
	}
	return true;
}

static inline void memcg_slab_free_hook(struct kmem_cache *s, struct slab *slab, void **p, int objects)
{
	unsigned long exts;

	if (!static_key_enabled(&memcg_kmem_online_key))
		return;
	exts = READ_ONCE(slab->obj_exts);
	if (exts <= OBJEXTS_FLAGS_MASK)
		return;
	__memcg_slab_free_hook(s, slab, p, objects, (struct slabobj_ext *)(exts & ~OBJEXTS_FLAGS_MASK));
}

/* A lock-free push of an object that needs locks to free; finished by interrupt work. */
static void defer_free(struct kmem_cache *s, void *head)
{
	struct defer_free *df = this_cpu_ptr(&defer_free_objects);

	if (llist_add((struct llist_node *)((char *)head + s->offset), &df->objects))
		irq_work_queue(&df->work);
}

void __slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr)
{
	struct kmem_cache_node *n = nullptr;
	union slab_counters new_;
	unsigned long counters, flags = 0;
	bool was_frozen, on_node_partial = false;
	void *prior;

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = slab->freelist;
		counters = slab->counters;
		set_freepointer(s, tail, prior);
		new_.counters = counters;
		was_frozen = new_.frozen;
		new_.inuse -= cnt;
		if (!was_frozen && prior && !new_.inuse) {
			/* It becomes empty: the node list may have to let it go. */
			n = get_node(s, slab_nid(slab));
			spin_lock_irqsave(&n->list_lock, flags);
			on_node_partial = test_bit(SL_partial, &slab->flags.f);
		}
	} while (!slab_update_freelist(s, slab, prior, counters, head, new_.counters));

	if (likely(!n)) {
		if (was_frozen)
			return; /* its CPU will find the objects */
		if (!prior)
			put_cpu_partial(s, slab, 1); /* was full */
		return;
	}

	if (!on_node_partial) {
		/* On some CPU's partial chain: that chain's spill decides. */
		spin_unlock_irqrestore(&n->list_lock, flags);
		return;
	}
	if (n->nr_partial >= s->min_partial) {
		remove_partial(n, slab);
		spin_unlock_irqrestore(&n->list_lock, flags);
		discard_slab(s, slab);
		return;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
}

void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr)
{
	/* A count of 0 marks the lock-free free of one object. */
	bool allow_spin = cnt != 0;
	struct kmem_cache_cpu *c;
	unsigned long tid;
	void *freelist;

redo:
	c = this_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();

	if (unlikely(slab != READ_ONCE(c->slab))) {
		if (unlikely(!allow_spin))
			defer_free(s, head);
		else
			__slab_free(s, slab, head, tail, cnt, addr);
		return;
	}

	if (unlikely(!allow_spin)) {
		if (in_nmi() && local_trylock_held(&c->lock)) {
			defer_free(s, head);
			return;
		}
		cnt = 1;
	}

	freelist = READ_ONCE(c->freelist);
	set_freepointer(s, tail, freelist);
	if (unlikely(!__update_cpu_freelist_fast(s, freelist, head, tid)))
		goto redo;
}

static bool free_to_pcs(struct kmem_cache *s, void *object)
{
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);

	if (!local_trylock(&pcs->lock))
		return false;
	if (unlikely(pcs->main->size == s->sheaf_capacity)) {
		pcs = __pcs_replace_full_main(s, pcs);
		if (unlikely(!pcs))
			return false;
	}
	pcs->main->objects[pcs->main->size++] = object;
	local_unlock(&pcs->lock);
	return true;
}

void slab_free(struct kmem_cache *s, struct slab *slab, void *object, unsigned long addr)
{
	memcg_slab_free_hook(s, slab, &object, 1);
	if (unlikely(!slab_free_hook(s, object, slab_want_init_on_free(s))))
		return;
	if (s->cpu_sheaves && likely(free_to_pcs(s, object)))
		return;
	do_slab_free(s, slab, object, object, 1, addr);
}

void memcg_alloc_abort_single(struct kmem_cache *s, void *object)
{
	struct slab *slab = virt_to_slab(object);

	slab_free_hook(s, object, slab_want_init_on_free(s));
	do_slab_free(s, slab, object, object, 1, _RET_IP_);
}

/*
 * The cache an object to be freed with s really belongs to: NULL (after a
 * one-time warning) when its page is not a slab; the slab's own cache,
 * with a warning, when that is not s.
 */
static struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	struct slab *slab = virt_to_slab(x);
	struct kmem_cache *cachep;

	if (WARN_ONCE(!slab, "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	cachep = slab->slab_cache;
	if (!cachep)
		return nullptr;
	WARN(cachep != s, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
	     cachep->name);
	return cachep;
}

extern "C" void kmem_cache_free(struct kmem_cache *s, void *x)
{
	s = cache_from_obj(s, x);
	if (!s)
		return;
	trace_kmem_cache_free(_RET_IP_, x, s);
	slab_free(s, virt_to_slab(x), x, _RET_IP_);
}

extern "C" void kfree(const void *object)
{
	struct page *page;
	struct slab *slab;
	void *x = const_cast<void *>(object);

	trace_kfree(_RET_IP_, object);
	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	page = compound_head(virt_to_page(object));
	if (unlikely(!PageSlab(page))) {
		free_large_kmalloc(page_folio(page), x);
		return;
	}
	slab = page_slab(page);
	slab_free(slab->slab_cache, slab, x, _RET_IP_);
}

extern "C" void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

extern "C" void kvfree_sensitive(const void *addr, size_t len)
{
	if (likely(!ZERO_OR_NULL_PTR(addr))) {
		memzero_explicit(const_cast<void *>(addr), len);
		kvfree(addr);
	}
}

void kvfree_rcu_cb(struct callback_head *head)
{
	void *obj = head;
	struct page *page;
	struct slab *slab;
	struct kmem_cache *s;
	void *slab_addr;

	if (is_vmalloc_addr(obj)) {
		vfree((void *)((unsigned long)obj & PAGE_MASK));
		return;
	}
	page = compound_head(virt_to_page(obj));
	if (unlikely(!PageSlab(page))) {
		free_large_kmalloc(page_folio(page), (void *)((unsigned long)obj & PAGE_MASK));
		return;
	}
	slab = page_slab(page);
	s = slab->slab_cache;
	slab_addr = slab_address(slab);
	/* The head may sit anywhere in its object: free the object's start. */
	obj = (char *)slab_addr + (unsigned long)s->size * obj_to_index(s, slab, obj);
	slab_free(s, slab, obj, _RET_IP_);
}

extern "C" void kfree_nolock(const void *object)
{
	struct page *page;
	struct slab *slab;
	struct kmem_cache *s;
	void *x = const_cast<void *>(object);

	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	page = compound_head(virt_to_page(object));
	if (unlikely(!PageSlab(page))) {
		/* Freeing the pages could need locks: the block stays allocated. */
		WARN_ONCE(1, "large_kmalloc is not supported by kfree_nolock()");
		return;
	}
	slab = page_slab(page);
	s = slab->slab_cache;
	memcg_slab_free_hook(s, slab, &x, 1);
	do_slab_free(s, slab, x, x, 0, _RET_IP_);
}

static void free_deferred_objects(struct irq_work *work)
{
	struct defer_free *df = container_of(work, &defer_free::work);
	struct llist_node *llnode, *pos, *t;

	if (llist_empty(&df->objects) && llist_empty(&df->slabs))
		return;

	llnode = llist_del_all(&df->objects);
	for (pos = llnode; pos; pos = t) {
		struct slab *slab;
		struct kmem_cache *s;
		void *x;

		t = pos->next;
		slab = virt_to_slab(pos);
		s = slab->slab_cache;
		/* The link was the free-pointer word: end the list there. */
		x = (char *)pos - s->offset;
		set_freepointer(s, x, nullptr);
		__slab_free(s, slab, x, x, 1, _THIS_IP_);
	}

	llnode = llist_del_all(&df->slabs);
	for (pos = llnode; pos; pos = t) {
		struct slab *slab = container_of(pos, &slab::llnode);

		t = pos->next;
		deactivate_slab(slab->slab_cache, slab, slab->flush_freelist);
	}
}

void defer_free_barrier(void)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		irq_work_sync(&per_cpu_ptr(&defer_free_objects, cpu)->work);
}

/* Bulk freeing. */

struct detached_freelist {
	struct slab *slab;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

static size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, struct detached_freelist *df)
{
	int lookahead = 3;
	void *object;
	struct page *page;
	struct slab *slab;
	size_t same;

	object = p[--size];
	page = compound_head(virt_to_page(object));
	if (!s) {
		if (unlikely(!PageSlab(page))) {
			free_large_kmalloc(page_folio(page), object);
			df->slab = nullptr;
			return size;
		}
		slab = page_slab(page);
		df->s = slab->slab_cache;
	} else {
		slab = page_slab(page);
		df->s = cache_from_obj(s, object);
		if (!df->s) {
			df->slab = nullptr;
			return size;
		}
	}

	df->slab = slab;
	df->tail = object;
	df->freelist = object;
	df->cnt = 1;
	set_freepointer(df->s, object, nullptr);

	same = size;
	while (size) {
		object = p[--size];
		if (df->slab == virt_to_slab(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			same--;
			if (size != same) {
				void *tmp = p[size];
				p[size] = p[same];
				p[same] = tmp;
			}
			continue;
		}
		if (!--lookahead)
			break;
	}
	return same;
}

/* Walks a detached list, zeroing each object, and rebuilds it (reversed) with fresh links. */
static void free_bulk_init(struct kmem_cache *s, struct detached_freelist *df)
{
	void *next = df->freelist, *head = nullptr, *tail = nullptr;

	while (next) {
		void *object = next;

		next = get_freepointer(s, object);
		slab_free_hook(s, object, true);
		set_freepointer(s, object, head);
		head = object;
		if (!tail)
			tail = object;
	}
	df->freelist = head;
	df->tail = tail;
}

void __kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (!size)
		return;
	do {
		struct detached_freelist df;

		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		do_slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt, _RET_IP_);
	} while (likely(size));
}

/* Every object first, then sheaf by sheaf; whatever does not fit goes to the slabs. */
static void free_to_pcs_bulk(struct kmem_cache *s, size_t size, void **p)
{
	struct node_barn *barn;
	size_t i = 0;

	for (size_t j = 0; j < size; j++) {
		memcg_slab_free_hook(s, virt_to_slab(p[j]), &p[j], 1);
		slab_free_hook(s, p[j], slab_want_init_on_free(s));
	}

	while (i < size) {
		struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
		struct slab_sheaf *main, *empty;
		unsigned int batch;

		if (!local_trylock(&pcs->lock))
			goto fallback;

		if (unlikely(pcs->main->size == s->sheaf_capacity)) {
			barn = get_node(s, 0)->barn;
			if (!barn) {
				local_unlock(&pcs->lock);
				goto fallback;
			}
			if (!pcs->spare) {
				empty = barn_get_empty_sheaf(barn);
				if (!empty) {
					local_unlock(&pcs->lock);
					goto fallback;
				}
				pcs->spare = pcs->main;
				pcs->main = empty;
			} else if (pcs->spare->size < s->sheaf_capacity) {
				struct slab_sheaf *tmp = pcs->main;
				pcs->main = pcs->spare;
				pcs->spare = tmp;
			} else {
				empty = barn_replace_full_sheaf(barn, pcs->main);
				if (IS_ERR(empty)) {
					local_unlock(&pcs->lock);
					goto fallback;
				}
				pcs->main = empty;
			}
		}
		main = pcs->main;
		batch = s->sheaf_capacity - main->size;
		if (batch > size - i)
			batch = (unsigned int)(size - i);
		memcpy(main->objects + main->size, p + i, batch * sizeof(void *));
		main->size += batch;
		local_unlock(&pcs->lock);
		i += batch;
	}
	return;

fallback:
	__kmem_cache_free_bulk(s, size - i, p + i);
}

extern "C" void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (!size)
		return;

	if (s && s->cpu_sheaves) {
		free_to_pcs_bulk(s, size, p);
		return;
	}

	do {
		struct detached_freelist df;

		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		if (static_key_enabled(&memcg_kmem_online_key) && df.slab->obj_exts > OBJEXTS_FLAGS_MASK) {
			/* The hook wants an array: walk the detached list into a small one. */
			void *objs[16];
			void *obj = df.freelist;
			while (obj) {
				int k = 0;
				for (; obj && k < 16; k++, obj = get_freepointer(df.s, obj))
					objs[k] = obj;
				memcg_slab_free_hook(df.s, df.slab, objs, k);
			}
		}
		if (slab_want_init_on_free(df.s))
			free_bulk_init(df.s, &df);
		do_slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt, _RET_IP_);
	} while (likely(size));
}

/* Sheaf helpers shared with the flushes and the sheaf code. */

void sheaf_flush_unused(struct kmem_cache *s, struct slab_sheaf *sheaf)
{
	__kmem_cache_free_bulk(s, sheaf->size, sheaf->objects);
	sheaf->size = 0;
}

void free_empty_sheaf(struct kmem_cache *s, struct slab_sheaf *sheaf) { kfree(sheaf); }

/* Flushing per-CPU state. */

void flush_this_cpu_slab(struct kmem_cache *s)
{
	struct kmem_cache_cpu *c;
	struct slab *slab;
	void *freelist;
	unsigned long flags;

	local_lock_cpu_slab(s, flags);
	c = this_cpu_ptr(s->cpu_slab);
	slab = c->slab;
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_unlock_cpu_slab(s, flags);

	if (slab)
		deactivate_slab(s, slab, freelist);
	put_partials(s);
}

/* Empties this CPU's sheaves of s: spare freed, rcu_free to RCU, main emptied in place. */
static void pcs_flush_all(struct kmem_cache *s)
{
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	struct slab_sheaf *spare, *rcu_free;

	__local_trylock_acquire(&pcs->lock);
	spare = pcs->spare;
	pcs->spare = nullptr;
	rcu_free = pcs->rcu_free;
	pcs->rcu_free = nullptr;
	local_unlock(&pcs->lock);

	if (spare) {
		sheaf_flush_unused(s, spare);
		free_empty_sheaf(s, spare);
	}
	if (rcu_free)
		call_rcu(&rcu_free->rcu_head, rcu_free_sheaf_nobarn);

	for (;;) {
		if (!local_trylock(&pcs->lock))
			break;
		if (!__sheaf_flush_main_batch(s))
			break;
	}
}

static void flush_cpu_slab_of(struct kmem_cache *s)
{
	if (s->cpu_sheaves)
		pcs_flush_all(s);
	flush_this_cpu_slab(s);
}

static bool has_cpu_slab(unsigned int cpu, struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

	return c->slab || c->partial;
}

static bool has_pcs_used(unsigned int cpu, struct kmem_cache *s)
{
	struct slub_percpu_sheaves *pcs;

	if (!s->cpu_sheaves)
		return false;
	pcs = per_cpu_ptr(s->cpu_sheaves, cpu);
	return pcs->spare || pcs->rcu_free || pcs->main->size;
}

struct workqueue_struct *flushwq;
DEFINE_MUTEX(flush_lock);
DEFINE_PER_CPU(struct slub_flush_work, slub_flush);

static void flush_cpu_slab(struct work_struct *w)
{
	struct slub_flush_work *sfw = container_of(w, &slub_flush_work::work);

	flush_cpu_slab_of(sfw->s);
}

#define for_each_online_cpu(cpu) \
	for ((cpu) = cpumask_first(cpu_online_mask); (cpu) < nr_cpu_ids; (cpu) = cpumask_next((cpu), cpu_online_mask))

/*
 * Empties every online CPU's slab, partial chain and sheaves of s, each by
 * a work item on that CPU. Before the flush workqueue exists only the boot
 * CPU runs, and its work is done here.
 */
void flush_all_cpus_locked(struct kmem_cache *s)
{
	struct slub_flush_work *sfw;
	unsigned int cpu;

	mutex_lock(&flush_lock);
	for_each_online_cpu(cpu) {
		sfw = per_cpu_ptr(&slub_flush, cpu);
		if (!has_cpu_slab(cpu, s) && !has_pcs_used(cpu, s)) {
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, flush_cpu_slab);
		sfw->skip = false;
		sfw->s = s;
		if (flushwq)
			queue_work_on((int)cpu, flushwq, &sfw->work);
		else if (cpu == (unsigned int)smp_processor_id())
			flush_cpu_slab(&sfw->work);
	}
	if (flushwq) {
		for_each_online_cpu(cpu) {
			sfw = per_cpu_ptr(&slub_flush, cpu);
			if (!sfw->skip)
				flush_work(&sfw->work);
		}
	}
	mutex_unlock(&flush_lock);
}

void flush_all(struct kmem_cache *s)
{
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
}

/* The slab records of a CPU that is gone, flushed without its locks. */
static void __flush_cpu_slab(struct kmem_cache *s, unsigned int cpu)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	struct slab *slab = c->slab;
	void *freelist = c->freelist;
	struct slab *partial = c->partial;

	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	c->partial = nullptr;
	if (slab)
		deactivate_slab(s, slab, freelist);
	if (partial)
		__put_partials(s, partial);
}

static void __pcs_flush_all_cpu(struct kmem_cache *s, unsigned int cpu)
{
	struct slub_percpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);

	if (pcs->main)
		sheaf_flush_unused(s, pcs->main);
	if (pcs->spare) {
		sheaf_flush_unused(s, pcs->spare);
		free_empty_sheaf(s, pcs->spare);
		pcs->spare = nullptr;
	}
	if (pcs->rcu_free) {
		call_rcu(&pcs->rcu_free->rcu_head, rcu_free_sheaf_nobarn);
		pcs->rcu_free = nullptr;
	}
}

int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	for (struct kmem_cache *cur : list_entries(&slab_caches, &kmem_cache::list)) {
		s = cur;
		__flush_cpu_slab(s, cpu);
		if (s->cpu_sheaves)
			__pcs_flush_all_cpu(s, cpu);
	}
	mutex_unlock(&slab_mutex);
	return 0;
}
