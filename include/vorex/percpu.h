/*
 * Per-CPU variables. Each is defined in the per-CPU section, whose link-time
 * image is only the template: at start-up every possible CPU gets a copy in
 * its unit of the first per-CPU chunk, __per_cpu_offset[cpu] bytes from the
 * template. A CPU's GS base holds its own offset, so this_cpu_*() are single
 * %gs-relative instructions (safe against interrupts on the same CPU) and
 * per_cpu_ptr() adds the offset of the CPU asked for. Until the areas exist
 * every offset (and the boot CPU's GS base) is 0: the template itself is the
 * boot CPU's copy, so no template address may be kept across
 * setup_per_cpu_areas().
 *
 * Dynamic per-CPU memory (alloc_percpu) hands out pointers of the same
 * kind: the address of the area as if it lay in the template.
 *
 * Host unit tests get one real copy of the "vx_percpu" section per CPU
 * number (tests/unit/host/) and reach this CPU's copy through the offset of
 * the thread's CPU number.
 */
#pragma once

#include <bit>
#include <type_traits>

#include <vorex/compiler.h>
#include <vorex/smp.h>
#include <vorex/types.h>

#ifndef NR_CPUS
#define NR_CPUS 512
#endif

extern "C" unsigned long __per_cpu_offset[];

#ifdef VOREX_HOST_TEST
#define PER_CPU_SECTION "vx_percpu"
#define PER_CPU_SECTION_PAGE_ALIGNED "vx_percpu"
#else
#define PER_CPU_SECTION ".data..percpu"
#define PER_CPU_SECTION_PAGE_ALIGNED ".data..percpu..page_aligned"
/* Bounds of the template (the linker script). */
extern "C" char __per_cpu_start[], __per_cpu_end[], __per_cpu_load[];
#endif

#define __percpu

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name
#define DEFINE_PER_CPU(type, name) __section(PER_CPU_SECTION) __typeof__(type) name
#define DEFINE_PER_CPU_ALIGNED(type, name) __section(PER_CPU_SECTION) __aligned(64) __typeof__(type) name
#define DEFINE_PER_CPU_SHARED_ALIGNED(type, name) DEFINE_PER_CPU_ALIGNED(type, name)
#define DEFINE_PER_CPU_READ_MOSTLY(type, name) DEFINE_PER_CPU(type, name)
#define DEFINE_PER_CPU_PAGE_ALIGNED(type, name) \
	__section(PER_CPU_SECTION_PAGE_ALIGNED) __aligned(4096) __typeof__(type) name
#define DECLARE_PER_CPU_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DECLARE_PER_CPU_SHARED_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DECLARE_PER_CPU_READ_MOSTLY(type, name) DECLARE_PER_CPU(type, name)
#define DECLARE_PER_CPU_PAGE_ALIGNED(type, name) DECLARE_PER_CPU(type, name)

#define per_cpu_offset(cpu) (__per_cpu_offset[(cpu)])

template <typename T>
static __always_inline T *per_cpu_ptr(T *ptr, unsigned int cpu)
{
	return reinterpret_cast<T *>(reinterpret_cast<unsigned long>(ptr) + __per_cpu_offset[cpu]);
}

#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))

#ifdef VOREX_HOST_TEST

#define raw_cpu_ptr(ptr) per_cpu_ptr((ptr), raw_smp_processor_id())

/* Reads and writes of this CPU's copy: single untorn accesses. */
#define raw_cpu_read(var) READ_ONCE(*raw_cpu_ptr(&(var)))
#define raw_cpu_write(var, val) WRITE_ONCE(*raw_cpu_ptr(&(var)), (val))
#define raw_cpu_add(var, val) ((void)(*raw_cpu_ptr(&(var)) += (val)))
#define this_cpu_add(var, val) ((void)__atomic_fetch_add(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED))
#define this_cpu_add_return(var, val) __atomic_add_fetch(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED)
#define this_cpu_xchg(var, val) __atomic_exchange_n(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED)
#define this_cpu_or(var, val) ((void)__atomic_fetch_or(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED))
#define this_cpu_and(var, val) ((void)__atomic_fetch_and(raw_cpu_ptr(&(var)), (val), __ATOMIC_RELAXED))
template <typename T, typename U, typename V>
static __always_inline T pcpu_host_cmpxchg(T *p, U o, V n)
{
	T old = (T)o;
	__atomic_compare_exchange_n(p, &old, (T)n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
	return old;
}
#define this_cpu_cmpxchg(var, o, n) pcpu_host_cmpxchg(raw_cpu_ptr(&(var)), (o), (n))

#else /* the kernel: through GS */

namespace percpu_detail {
template <size_t N> struct uint_of;
template <> struct uint_of<1> { using type = u8; };
template <> struct uint_of<2> { using type = u16; };
template <> struct uint_of<4> { using type = u32; };
template <> struct uint_of<8> { using type = u64; };
template <typename T> using uint_t = typename uint_of<sizeof(T)>::type;

template <typename T>
static __always_inline uint_t<T> &word(T &var)
{
	return *reinterpret_cast<uint_t<T> *>(const_cast<std::remove_cv_t<T> *>(&var));
}

template <typename T>
static __always_inline T op_read(T &var)
{
	uint_t<T> v;
	asm volatile("mov %%gs:%1, %0" : "=r"(v) : "m"(word(var)) : "memory");
	return std::bit_cast<std::remove_cv_t<T>>(v);
}

template <typename T, typename V>
static __always_inline void op_write(T &var, V val)
{
	uint_t<T> v = std::bit_cast<uint_t<T>>(static_cast<std::remove_cv_t<T>>(val));
	asm volatile("mov %1, %%gs:%0" : "=m"(word(var)) : "r"(v) : "memory");
}

template <typename T, typename V>
static __always_inline void op_add(T &var, V val)
{
	static_assert(std::is_integral_v<T>);
	uint_t<T> v = static_cast<uint_t<T>>(val);
	asm volatile("add %1, %%gs:%0" : "+m"(word(var)) : "r"(v) : "memory", "cc");
}

template <typename T, typename V>
static __always_inline void op_or(T &var, V val)
{
	uint_t<T> v = static_cast<uint_t<T>>(val);
	asm volatile("or %1, %%gs:%0" : "+m"(word(var)) : "r"(v) : "memory", "cc");
}

template <typename T, typename V>
static __always_inline void op_and(T &var, V val)
{
	uint_t<T> v = static_cast<uint_t<T>>(val);
	asm volatile("and %1, %%gs:%0" : "+m"(word(var)) : "r"(v) : "memory", "cc");
}

/* The value after adding val. */
template <typename T, typename V>
static __always_inline T op_add_return(T &var, V val)
{
	static_assert(std::is_integral_v<T>);
	uint_t<T> v = static_cast<uint_t<T>>(val);
	uint_t<T> old = v;
	asm volatile("xadd %0, %%gs:%1" : "+r"(old), "+m"(word(var)) : : "memory", "cc");
	return static_cast<T>(old + v);
}

/* Exchange without a lock prefix: only this CPU writes its copy. */
template <typename T, typename V>
static __always_inline T op_xchg(T &var, V val)
{
	uint_t<T> v = std::bit_cast<uint_t<T>>(static_cast<std::remove_cv_t<T>>(val));
	uint_t<T> old;
	asm volatile("mov %%gs:%1, %0\n"
		     "1: cmpxchg %2, %%gs:%1\n"
		     "jnz 1b"
		     : "=&a"(old), "+m"(word(var))
		     : "r"(v)
		     : "memory", "cc");
	return std::bit_cast<std::remove_cv_t<T>>(old);
}

template <typename T, typename O, typename N>
static __always_inline T op_cmpxchg(T &var, O o, N n)
{
	uint_t<T> old = std::bit_cast<uint_t<T>>(static_cast<std::remove_cv_t<T>>(o));
	uint_t<T> nv = std::bit_cast<uint_t<T>>(static_cast<std::remove_cv_t<T>>(n));
	asm volatile("cmpxchg %2, %%gs:%1" : "+a"(old), "+m"(word(var)) : "r"(nv) : "memory", "cc");
	return std::bit_cast<std::remove_cv_t<T>>(old);
}
} // namespace percpu_detail

DECLARE_PER_CPU(unsigned long, this_cpu_off);

/* This CPU's copy of a per-CPU object. */
template <typename T>
static __always_inline T *raw_cpu_ptr(T *ptr)
{
	return reinterpret_cast<T *>(reinterpret_cast<unsigned long>(ptr) + percpu_detail::op_read(this_cpu_off));
}

#define raw_cpu_read(var) percpu_detail::op_read(var)
#define raw_cpu_write(var, val) percpu_detail::op_write((var), (val))
#define raw_cpu_add(var, val) percpu_detail::op_add((var), (val))
#define this_cpu_add(var, val) percpu_detail::op_add((var), (val))
#define this_cpu_add_return(var, val) percpu_detail::op_add_return((var), (val))
#define this_cpu_xchg(var, val) percpu_detail::op_xchg((var), (val))
#define this_cpu_or(var, val) percpu_detail::op_or((var), (val))
#define this_cpu_and(var, val) percpu_detail::op_and((var), (val))
#define this_cpu_cmpxchg(var, o, n) percpu_detail::op_cmpxchg((var), (o), (n))

#endif

#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)

#define __this_cpu_read(var) raw_cpu_read(var)
#define __this_cpu_write(var, val) raw_cpu_write(var, val)
#define this_cpu_read(var) raw_cpu_read(var)
#define this_cpu_write(var, val) raw_cpu_write(var, val)

/* Read-modify-write of this CPU's copy. In the kernel every form is one
 * instruction, safe against an interrupt on the same CPU. */
#define raw_cpu_sub(var, val) raw_cpu_add(var, -(val))
#define raw_cpu_inc(var) raw_cpu_add(var, 1)
#define raw_cpu_dec(var) raw_cpu_sub(var, 1)
#define __this_cpu_add(var, val) raw_cpu_add(var, val)
#define __this_cpu_sub(var, val) raw_cpu_sub(var, val)
#define __this_cpu_inc(var) raw_cpu_inc(var)
#define __this_cpu_dec(var) raw_cpu_dec(var)
#define this_cpu_sub(var, val) this_cpu_add(var, -(val))
#define this_cpu_inc(var) this_cpu_add(var, 1)
#define this_cpu_dec(var) this_cpu_sub(var, 1)
#define this_cpu_sub_return(var, val) this_cpu_add_return(var, -(val))
#define this_cpu_inc_return(var) this_cpu_add_return(var, 1)
#define this_cpu_dec_return(var) this_cpu_add_return(var, -1)
#define __this_cpu_xchg(var, val) this_cpu_xchg(var, val)
#define __this_cpu_cmpxchg(var, o, n) this_cpu_cmpxchg(var, o, n)

/*
 * Dynamic per-CPU memory: one area per possible CPU at the same offset of
 * every CPU's unit, zeroed on all of them.
 */
#define PCPU_MIN_UNIT_SIZE (32 << 10)
#define PERCPU_MODULE_RESERVE (8 << 10)
#define PERCPU_DYNAMIC_RESERVE (28 << 10)
#define PCPU_MIN_ALLOC_SHIFT 2
#define PCPU_MIN_ALLOC_SIZE (1 << PCPU_MIN_ALLOC_SHIFT)

extern "C" {
void *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp) __must_check;
void free_percpu(void *ptr);
unsigned long pcpu_nr_pages(void);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
}

#define __alloc_percpu_gfp(size, align, gfp) pcpu_alloc_noprof((size), (align), false, (gfp))
#define __alloc_percpu(size, align) pcpu_alloc_noprof((size), (align), false, GFP_KERNEL)
#define __alloc_reserved_percpu(size, align) pcpu_alloc_noprof((size), (align), true, GFP_KERNEL)
#define alloc_percpu_gfp(type, gfp) \
	static_cast<type *>(__alloc_percpu_gfp(sizeof(type), alignof(type), (gfp)))
#define alloc_percpu(type) static_cast<type *>(__alloc_percpu(sizeof(type), alignof(type)))

/* First chunk set-up at boot. */
#define PERCPU_DYNAMIC_EARLY_SIZE (20 << 10)

struct pcpu_group_info {
	int nr_units;			/* units in the group */
	unsigned long base_offset;	/* from the lowest group's base */
	unsigned int *cpu_map;		/* unit -> CPU (NR_CPUS: none) */
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;
	int nr_groups;
	struct pcpu_group_info groups[];
};

enum pcpu_fc {
	PCPU_FC_AUTO,
	PCPU_FC_EMBED,
	PCPU_FC_PAGE,
	PCPU_FC_NR,
};
extern const char *const pcpu_fc_names[PCPU_FC_NR];
extern enum pcpu_fc pcpu_chosen_fc;
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size);
int pcpu_page_first_chunk(size_t reserved_size);
void percpu_enable_async(void);
void setup_per_cpu_areas(void);
