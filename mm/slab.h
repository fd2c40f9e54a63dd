/*
 * The object allocator's own records: caches, slabs laid over page
 * descriptors, per-CPU and per-node state, sheaves and barns, and the
 * calls its source files make of each other. Not for callers outside mm/.
 */
#pragma once

#include <cstddef>

#include <vorex/gfp.h>
#include <vorex/irq_work.h>
#include <vorex/kobject.h>
#include <vorex/list.h>
#include <vorex/llist.h>
#include <vorex/local_lock.h>
#include <vorex/mm_types.h>
#include <vorex/mm.h>
#include <vorex/mmzone.h>
#include <vorex/mutex.h>
#include <vorex/percpu.h>
#include <vorex/page-flags.h>
#include <vorex/reciprocal_div.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/types.h>
#include <vorex/workqueue.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

/*
 * A pointer and a word replaced together by one 16-byte compare-exchange:
 * a slab's free list and counters, a CPU's free list and transaction id.
 */
typedef union {
	struct {
		void *freelist;
		unsigned long counter;
	};
	unsigned __int128 full;
} freelist_aba_t;

static_assert(sizeof(freelist_aba_t) == 16 && alignof(freelist_aba_t) == 16);

/* Preferred or fallback slab order (bits 16-31) and its object count (bits 0-15). */
struct kmem_cache_order_objects {
	unsigned int x;
};

#define OO_SHIFT 16
#define OO_MASK ((1u << OO_SHIFT) - 1)
/* The objects field of a slab has 15 bits. */
#define MAX_OBJS_PER_PAGE 32767

static constexpr struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return {(order << OO_SHIFT) + (unsigned int)((PAGE_SIZE << order) / size)};
}
static constexpr unsigned int oo_order(struct kmem_cache_order_objects x) { return x.x >> OO_SHIFT; }
static constexpr unsigned int oo_objects(struct kmem_cache_order_objects x) { return x.x & OO_MASK; }

static_assert(oo_make(1, 700).x == 0x1000b && oo_order(oo_make(3, 64)) == 3 &&
	      oo_objects(oo_make(3, 64)) == 512 && oo_objects(oo_make(0, 8)) == 512);

struct kmem_cache_cpu;
struct kmem_cache_node;
struct slub_percpu_sheaves;

struct kmem_cache {
	struct kmem_cache_cpu *cpu_slab;  /* per-CPU */
	struct slub_percpu_sheaves *cpu_sheaves; /* per-CPU; NULL without sheaves */
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;        /* stride of object slots */
	unsigned int object_size; /* as the creator asked */
	struct reciprocal_value reciprocal_size;
	unsigned int offset;      /* of the free pointer in a slot */
	unsigned int cpu_partial; /* per-CPU partial target, in objects */
	unsigned int cpu_partial_slabs;
	unsigned int sheaf_capacity;
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount;
	void (*ctor)(void *);
	unsigned int inuse; /* object size rounded up to 8 */
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list;
	struct kobject kobj;
	unsigned long random; /* free-pointer key */
	unsigned int *random_seq;
	unsigned int useroffset;
	unsigned int usersize;
	struct kmem_cache_node *node[MAX_NUMNODES];
};

/* Bits of a slab's flags word the allocator uses. */
enum slab_flags {
	SL_locked = 0,     /* bit lock over the freelist pair without CX16 */
	SL_pfmemalloc = 8, /* pages came from the emergency reserves */
	SL_partial = 9,    /* on a node partial list */
};

/* The slab record: the page descriptor of a slab's first page. */
struct slab {
	memdesc_flags_t flags;
	struct kmem_cache *slab_cache;
	union {
		struct {
			union {
				struct list_head slab_list; /* node partial list */
				struct {                    /* per-CPU partial chain */
					struct slab *next;
					int slabs; /* slabs from here to the chain's end */
				};
				struct { /* queued for deferred deactivation */
					struct llist_node llnode;
					void *flush_freelist;
				};
			};
			union {
				struct {
					void *freelist;
					union {
						unsigned long counters;
						struct {
							unsigned inuse : 16;
							unsigned objects : 15;
							unsigned frozen : 1;
						};
					};
				};
				freelist_aba_t freelist_counter;
			};
		};
		struct callback_head callback_head; /* waiting for a grace period */
	};
	unsigned int __page_type;
	atomic_t __page_refcount;
	unsigned long obj_exts;
};

static_assert(sizeof(struct slab) == sizeof(struct page), "a slab overlays a page descriptor");
static_assert(offsetof(struct slab, flags) == offsetof(struct page, flags));
static_assert(offsetof(struct slab, slab_cache) == offsetof(struct page, compound_head),
	      "bit 0 of slab_cache is clear: a slab is never a tail page");
static_assert(offsetof(struct slab, slab_list) == 16);
static_assert(offsetof(struct slab, freelist) == 32 && offsetof(struct slab, counters) == 40);
static_assert(offsetof(struct slab, freelist_counter) % 16 == 0, "the freelist pair is 16-byte aligned");
static_assert(offsetof(struct slab, __page_type) == offsetof(struct page, page_type));
static_assert(offsetof(struct slab, __page_refcount) == offsetof(struct page, _refcount));
static_assert(offsetof(struct slab, obj_exts) == offsetof(struct page, memcg_data));
static_assert(sizeof(struct page) % 16 == 0, "every descriptor's freelist pair is 16-byte aligned");

/* Object extension vectors: one owner per object, flags in bits 0-2 of obj_exts. */
struct obj_cgroup;
struct slabobj_ext {
	struct obj_cgroup *objcg;
};

#define MEMCG_DATA_OBJEXTS 0x1UL
#define OBJEXTS_ALLOC_FAIL 0x2UL
#define OBJEXTS_NOSPIN_ALLOC 0x4UL
#define OBJEXTS_FLAGS_MASK 0x7UL

/* Per CPU per cache. */
struct kmem_cache_cpu {
	union {
		struct {
			void *freelist; /* next free object of the CPU slab */
			unsigned long tid;
		};
		freelist_aba_t freelist_tid;
	};
	struct slab *slab;    /* the CPU slab (frozen) */
	struct slab *partial; /* per-CPU partial chain */
	local_trylock_t lock;
};

static_assert(offsetof(struct kmem_cache_cpu, freelist_tid) == 0);

/* Per node per cache. */
struct node_barn;
struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;
	struct list_head partial;
	struct node_barn *barn;
};

/* An array of objects of one cache. */
struct slab_sheaf {
	union {
		struct callback_head rcu_head;
		struct list_head barn_list;
		unsigned int capacity; /* while a prefill caller owns it */
	};
	struct kmem_cache *cache;
	unsigned int size;
	int node;
	void *objects[];
};

/* Per CPU for a cache with sheaves. */
struct slub_percpu_sheaves {
	local_trylock_t lock;
	struct slab_sheaf *main;
	struct slab_sheaf *spare;
	struct slab_sheaf *rcu_free;
};

/* Per node for a cache with sheaves: spare full and empty sheaves. */
struct node_barn {
	spinlock_t lock;
	struct list_head sheaves_full;
	struct list_head sheaves_empty;
	unsigned int nr_full;
	unsigned int nr_empty;
};

#define MAX_FULL_SHEAVES 10
#define MAX_EMPTY_SHEAVES 10
#define PCS_BATCH_MAX 32U

/* Work the lock-free paths postpone to interrupt work on the same CPU. */
struct defer_free {
	struct llist_head objects;
	struct llist_head slabs;
	struct irq_work work;
};

/* A per-CPU flush of one cache's per-CPU state, run on that CPU. */
struct slub_flush_work {
	struct work_struct work;
	struct kmem_cache *s;
	bool skip; /* nothing was queued for this CPU */
};

/* The flush workqueue ("slub_flushwq"; NULL until created), the lock over whole flushes, the per-CPU items. */
extern struct workqueue_struct *flushwq;
extern struct mutex flush_lock;
DECLARE_PER_CPU(struct slub_flush_work, slub_flush);
/* Serialises cache creation, merging and destruction; guards slab_caches. */
extern struct mutex slab_mutex;

/* Global state of the allocator. */
enum slab_state {
	DOWN,    /* no cache yet */
	PARTIAL, /* the node cache exists */
	UP,      /* kmalloc caches exist */
	FULL,    /* sysfs is up */
};

extern enum slab_state slab_state;

/* The cache of cache records and the cache of node records. */
extern struct kmem_cache *kmem_cache;
extern struct kmem_cache *kmem_cache_node;
/* Every cache, newest first, under slab_mutex. */
extern struct list_head slab_caches;

/* Boot and creation settings ("slub_min_order=" and kin). */
extern unsigned int slub_min_order;
extern unsigned int slub_max_order;
extern unsigned int slub_min_objects;

/* The processor has CMPXCHG16B; read from CPUID once at boot. */
extern bool system_has_cmpxchg128;

/* Sheaves: flags that rule them out, and the init-zeroing test. */
#define SLAB_NO_SHEAVES_FLAGS \
	(SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE)

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node) { return s->node[node]; }

/* Page descriptor <-> slab record. */
static inline struct slab *page_slab(const struct page *page)
{
	return reinterpret_cast<struct slab *>(const_cast<struct page *>(page));
}
static inline struct page *slab_page(const struct slab *slab)
{
	return reinterpret_cast<struct page *>(const_cast<struct slab *>(slab));
}
static inline struct folio *slab_folio(const struct slab *slab)
{
	return reinterpret_cast<struct folio *>(const_cast<struct slab *>(slab));
}
static inline void *slab_address(const struct slab *slab) { return page_address(slab_page(slab)); }
static inline unsigned int slab_order(const struct slab *slab) { return folio_order(slab_folio(slab)); }
static inline size_t slab_size(const struct slab *slab) { return PAGE_SIZE << slab_order(slab); }
static inline int slab_nid(const struct slab *) { return 0; }

/*
 * The slab holding an address, or NULL when its page (or the head of its
 * compound page) is not a slab.
 */
static inline struct slab *virt_to_slab(const void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));
	return PageSlab(page) ? page_slab(page) : nullptr;
}

static inline unsigned int obj_to_index(const struct kmem_cache *s, const struct slab *slab, const void *obj)
{
	return reciprocal_divide((u32)((const char *)obj - (const char *)slab_address(slab)), s->reciprocal_size);
}

static inline bool slab_test_pfmemalloc(const struct slab *slab) { return test_bit(SL_pfmemalloc, &slab->flags.f); }

/* kmalloc kinds and the kmalloc_caches table are in <vorex/slab.h>. */

/* Geometry and creation (slub.cpp): layout, order, partial limits. */
bool calculate_sizes(struct kmem_cache_args *args, struct kmem_cache *s);
int calculate_order(unsigned int size);
void set_cpu_partial(struct kmem_cache *s);
void set_min_partial(struct kmem_cache *s, unsigned long min);
int init_cache_random_seq(struct kmem_cache *s);
bool slub_init_zeroing_allowed(const struct kmem_cache *s);

/* Slabs (slub.cpp). */
struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node);
void __free_slab(struct kmem_cache *s, struct slab *slab);
void discard_slab(struct kmem_cache *s, struct slab *slab);
void rcu_free_slab(struct callback_head *h);
int alloc_slab_obj_exts(struct slab *slab, struct kmem_cache *s, gfp_t gfp, bool new_slab);

/* Allocation (slub.cpp). */
void *slab_alloc_node(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags, int node, unsigned long addr,
		      size_t orig_size);
void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, struct kmem_cache_cpu *c,
		    unsigned int orig_size);
int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
/* Zeroing and charging of freshly taken objects (steps 5-7 of an allocation). */
bool slab_post_alloc_hook(struct kmem_cache *s, struct list_lru *lru, gfp_t flags, size_t size, void **p,
			  bool init, unsigned int orig_size);
bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *s);
/* Lock-free allocation from the CPU slab for kmalloc_nolock: object, NULL or ERR_PTR(-EBUSY). */
void *slab_alloc_nolock(struct kmem_cache *s, gfp_t gfp_flags, int node, unsigned long addr, size_t orig_size);

/* Freeing (slub.cpp). */
void slab_free(struct kmem_cache *s, struct slab *slab, void *object, unsigned long addr);
bool slab_free_hook(struct kmem_cache *s, void *x, bool init);
void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr);
void __kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist);
void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain);
void __put_partials(struct kmem_cache *s, struct slab *partial_slab);
void flush_all_cpus_locked(struct kmem_cache *s);
void flush_all(struct kmem_cache *s);
/* Detaches this CPU's slab and partial chain of s (no sheaves). */
void flush_this_cpu_slab(struct kmem_cache *s);
void defer_free_barrier(void);
int slub_cpu_dead(unsigned int cpu);
void kvfree_rcu_cb(struct callback_head *head);
void memcg_alloc_abort_single(struct kmem_cache *s, void *object);
/* Sheaf helpers the flushes share (slub.cpp): empty a sheaf to the slabs; free an empty sheaf. */
void sheaf_flush_unused(struct kmem_cache *s, struct slab_sheaf *sheaf);
void free_empty_sheaf(struct kmem_cache *s, struct slab_sheaf *sheaf);

/* Large kmalloc blocks (kmalloc code). */
void free_large_kmalloc(struct folio *folio, void *object);

/* Memory-control-group charging of objects (memcontrol). */
bool __memcg_slab_post_alloc_hook(struct kmem_cache *s, struct list_lru *lru, gfp_t flags, size_t size, void **p);
void __memcg_slab_free_hook(struct kmem_cache *s, struct slab *slab, void **p, int objects,
			    struct slabobj_ext *obj_exts);
void lruvec_stat_mod_folio(struct folio *folio, enum node_stat_item idx, long val);
/* A page's memcg_data holds a kernel-memory charge. */
#define MEMCG_DATA_KMEM 0x2UL

/* Reads CX16 from CPUID (the 16-byte compare-exchange on slabs and CPU lists). */
void slub_detect_cmpxchg128(void);

/* Sheaves and the barn (slub_sheaf.cpp). */
struct slab_sheaf *alloc_empty_sheaf(struct kmem_cache *s, gfp_t gfp);
struct slub_percpu_sheaves *__pcs_replace_empty_main(struct kmem_cache *s, struct slub_percpu_sheaves *pcs,
						     gfp_t gfp);
struct slub_percpu_sheaves *__pcs_replace_full_main(struct kmem_cache *s, struct slub_percpu_sheaves *pcs);
unsigned int __sheaf_flush_main_batch(struct kmem_cache *s);
struct slab_sheaf *barn_get_empty_sheaf(struct node_barn *barn);
void barn_put_empty_sheaf(struct node_barn *barn, struct slab_sheaf *sheaf);
void barn_put_full_sheaf(struct node_barn *barn, struct slab_sheaf *sheaf);
struct slab_sheaf *barn_replace_empty_sheaf(struct node_barn *barn, struct slab_sheaf *empty);
struct slab_sheaf *barn_replace_full_sheaf(struct node_barn *barn, struct slab_sheaf *full);
void barn_shrink(struct kmem_cache *s, struct node_barn *barn);
void rcu_free_sheaf_nobarn(struct callback_head *head);

/* Common layer (slab_common.cpp). */
gfp_t kmalloc_fix_flags(gfp_t flags);
int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *cachep);

/* Cache creation and kmalloc (slab_common.cpp, slub_cache.cpp, slub_kmalloc.cpp). */
struct mutex;
/* Serialises creation, merging and destruction; guards slab_caches. */
extern struct mutex slab_mutex;

/* Bits a slab or large block may not be allocated with. */
#define GFP_SLAB_BUG_MASK (__GFP_DMA32 | __GFP_HIGHMEM | ~__GFP_BITS_MASK)
/* Smallest alignment of kmalloc objects. */
#define ARCH_KMALLOC_MINALIGN 8U

/* The boot CPU's cache line. */
static inline unsigned int cache_line_size(void) { return 64; }

/* Kernel-memory accounting of memory groups: not built. */
static inline bool memcg_kmem_online(void) { return false; }

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};
extern const struct kmalloc_info_struct kmalloc_info[];

struct kmem_obj_info {
	void *kp_ptr;
	struct slab *kp_slab;
	void *kp_objp;
	unsigned long kp_data_offset;
	struct kmem_cache *kp_slab_cache;
	void *kp_ret;
	void *kp_stack[16];
	void *kp_free_stack[16];
};

struct kmem_cache *kmalloc_slab(size_t size, kmem_buckets *b, gfp_t flags, unsigned long caller);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *));
bool slab_unmergeable(struct kmem_cache *s);
slab_flags_t kmem_cache_flags(slab_flags_t flags, const char *name);
void *fixup_red_left(struct kmem_cache *s, void *p);
void setup_kmalloc_cache_index_table(void);
void create_kmalloc_caches(void);
void new_kmalloc_cache(int idx, enum kmalloc_cache_type type);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize);
void slab_kmem_cache_release(struct kmem_cache *s);
struct kmem_cache *bpf_get_kmem_cache(u64 addr);
void __kmem_obj_info(struct kmem_obj_info *kpp, void *object, struct slab *slab);
void __check_heap_object(const void *ptr, unsigned long n, const struct slab *slab, bool to_user);

int do_kmem_cache_create(struct kmem_cache *s, const char *name, unsigned int size, struct kmem_cache_args *args,
			 slab_flags_t flags);
int __kmem_cache_shrink(struct kmem_cache *s);
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
int sysfs_slab_alias(struct kmem_cache *s, const char *name);
void sysfs_slab_unlink(struct kmem_cache *s);
void sysfs_slab_release(struct kmem_cache *s);
void kmem_cache_init(void);

/* Sheaves: set-up and RCU batching (slub_sheaf.cpp). */
void barn_init(struct node_barn *barn);
bool __kfree_rcu_sheaf(struct kmem_cache *s, void *obj);
void flush_rcu_sheaves_on_cache(struct kmem_cache *s);
void flush_all_rcu_sheaves(void);

/* Ends the system when a user copy would leave a cache's user window. */
[[noreturn]] void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
				 unsigned long len);


/* Whether freed objects of s are zeroed. */
static inline bool slab_want_init_on_free(struct kmem_cache *s)
{
	return static_key_enabled(&init_on_free) && slub_init_zeroing_allowed(s);
}

/* Free pointers: next XOR the cache's key XOR the byte-reversed address of the word. */
static inline void *freelist_ptr_decode(const struct kmem_cache *s, unsigned long val, unsigned long ptr_addr)
{
	return (void *)(val ^ s->random ^ __builtin_bswap64(ptr_addr));
}

static inline void *get_freepointer(const struct kmem_cache *s, void *object)
{
	unsigned long ptr_addr = (unsigned long)object + s->offset;
	return freelist_ptr_decode(s, READ_ONCE(*(unsigned long *)ptr_addr), ptr_addr);
}
