/*
 * Kernel-log ring buffer: a lockless store of log records.
 *
 * Two rings: a descriptor ring of fixed-size slots (state word, text
 * position pair and the record's metadata) and a text ring of
 * variable-size blocks. Writers on any CPU and in any context reserve,
 * fill and commit records without a lock; readers address records by
 * sequence number and detect records that were overwritten or lost.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

/* Record flags (`printk_info::flags`). */
enum printk_info_flags : u8 {
	LOG_FORCE_CON = 1, /* print to the consoles whatever the level */
	LOG_NEWLINE = 2,   /* the text ended with a newline */
	LOG_CONT = 8,      /* a continuation fragment */
};

#define PRINTK_INFO_SUBSYSTEM_LEN 16
#define PRINTK_INFO_DEVICE_LEN 48

/* Device that wrote a record: empty strings for plain kernel messages. */
struct dev_printk_info {
	char subsystem[PRINTK_INFO_SUBSYSTEM_LEN];
	char device[PRINTK_INFO_DEVICE_LEN];
};

/* A record's metadata: the kernel-log record format. */
struct printk_info {
	u64 seq;      /* sequence number */
	u64 ts_nsec;  /* time stamp in nanoseconds */
	u16 text_len; /* length of the text */
	u8 facility;  /* syslog facility */
	u8 flags : 5; /* printk_info_flags */
	u8 level : 3; /* log level 0-7 */
	u32 caller_id;
	struct dev_printk_info dev_info;
};

static_assert(sizeof(struct printk_info) == 88);
static_assert(offsetof(struct printk_info, ts_nsec) == 8);
static_assert(offsetof(struct printk_info, text_len) == 16);
static_assert(offsetof(struct printk_info, facility) == 18);
static_assert(offsetof(struct printk_info, caller_id) == 20);
static_assert(offsetof(struct printk_info, dev_info) == 24);

/* Logical positions of a text block: its start and the first byte after it. */
struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

/* A descriptor: the state word (state in bits 63..62, id below) and the text block. */
struct prb_desc {
	atomic_long_t state_var;
	struct prb_data_blk_lpos text_blk_lpos;
};

static_assert(sizeof(struct prb_desc) == 24);

/* The text ring. */
struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

/* The descriptor ring, with the info array parallel to the descriptors. */
struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	atomic_long_t last_finalized_seq;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail; /* failed descriptor reservations */
};

/* A writer's handle between reserving and committing a record. */
struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

/* A caller's view of a record, for writing or for reading. */
struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

/* Descriptor states; `desc_miss` is never stored. */
enum desc_state : int {
	desc_miss = -1,
	desc_reserved = 0,
	desc_committed = 1,
	desc_finalized = 2,
	desc_reusable = 3,
};

/* The text block layout inside the text ring. */
struct prb_data_block {
	unsigned long id;
	char data[];
};

#define DESC_SV_BITS (sizeof(unsigned long) * 8)
#define DESC_FLAGS_SHIFT (DESC_SV_BITS - 2)
#define DESC_FLAGS_MASK (3UL << DESC_FLAGS_SHIFT)
#define DESC_STATE(sv) (3UL & ((unsigned long)(sv) >> DESC_FLAGS_SHIFT))
#define DESC_SV(id, state) (((unsigned long)(state) << DESC_FLAGS_SHIFT) | ((unsigned long)(id) & ~DESC_FLAGS_MASK))
#define DESC_ID_MASK (~DESC_FLAGS_MASK)
#define DESC_ID(sv) ((unsigned long)(sv) & DESC_ID_MASK)

/* Text position pairs of records without a text block. */
#define FAILED_LPOS 0x1UL
#define EMPTY_LINE_LPOS 0x3UL

/* A fresh text ring starts one full wrap below 0. */
#define BLK0_LPOS(sz_bits) (-(1UL << (sz_bits)))
/* The initial descriptor id: the last slot, one wrap before id 2^32 - 1. */
#define DESC0_ID(ct_bits) DESC_ID((unsigned long)(unsigned int)(0xffffffffU - (1U << (ct_bits))))
#define DESC0_SV(ct_bits) DESC_SV(DESC0_ID(ct_bits), desc_reusable)

/* Sizes of the static ring. */
#define PRB_AVGBITS 5 /* 32 bytes of text per record on average */
#define CONFIG_LOG_BUF_SHIFT 17
#define PRB_STATIC_DESC_BITS (CONFIG_LOG_BUF_SHIFT - PRB_AVGBITS)

/*
 * Arrays of a statically defined ring, laid out by the compiler with the
 * values a fresh ring starts with, so the ring is usable before any code ran.
 */
template <unsigned int descbits>
struct prb_static_descs {
	static constexpr unsigned int count = 1U << descbits;
	struct prb_desc d[count];
	constexpr prb_static_descs() : d{}
	{
		d[count - 1].state_var.counter = (s64)DESC0_SV(descbits);
		d[count - 1].text_blk_lpos.begin = FAILED_LPOS;
		d[count - 1].text_blk_lpos.next = FAILED_LPOS;
	}
};

template <unsigned int descbits>
struct prb_static_infos {
	static constexpr unsigned int count = 1U << descbits;
	struct printk_info i[count];
	constexpr prb_static_infos() : i{}
	{
		/* The first reservation of slot 0 adds count and yields 0. */
		i[0].seq = -(u64)count;
		i[count - 1].seq = 0;
	}
};

/* Define a ring `name` of 2^descbits records with 2^avgtextbits bytes of text each on average. */
#define DEFINE_PRINTKRB(name, descbits, avgtextbits, text_buf)                                      \
	static constinit prb_static_descs<descbits> _##name##_descs;                               \
	static constinit prb_static_infos<descbits> _##name##_infos;                               \
	constinit struct printk_ringbuffer name = {                                                \
		.desc_ring = {                                                                     \
			.count_bits = descbits,                                                    \
			.descs = &_##name##_descs.d[0],                                            \
			.infos = &_##name##_infos.i[0],                                            \
			.head_id = {(s64)DESC0_ID(descbits)},                                      \
			.tail_id = {(s64)DESC0_ID(descbits)},                                      \
			.last_finalized_seq = {0},                                                 \
		},                                                                                 \
		.text_data_ring = {                                                                \
			.size_bits = (avgtextbits) + (descbits),                                   \
			.data = text_buf,                                                          \
			.head_lpos = {(s64)BLK0_LPOS((avgtextbits) + (descbits))},                 \
			.tail_lpos = {(s64)BLK0_LPOS((avgtextbits) + (descbits))},                 \
		},                                                                                 \
		.fail = {0},                                                                       \
	}

extern "C" {
/* The ring used at boot: 4096 records, 131072 bytes of text. */
extern struct printk_ringbuffer printk_rb_static;
/* Its text array. */
extern char __log_buf[1 << CONFIG_LOG_BUF_SHIFT];
/* The ring in use: printk_rb_static until a larger log replaces it. */
extern struct printk_ringbuffer *prb;

void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
	      unsigned int descbits, struct printk_info *infos);

[[nodiscard]] bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r);
[[nodiscard]] bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
				       struct printk_record *r, u32 caller_id, unsigned int max_size);
void prb_commit(struct prb_reserved_entry *e);
void prb_final_commit(struct prb_reserved_entry *e);
unsigned int prb_record_text_space(struct prb_reserved_entry *e);

bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info, unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);
u64 prb_next_reserve_seq(struct printk_ringbuffer *rb);
}

/* Prepare a record for writing `text_buf_size` bytes of text. */
static inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

/* Prepare a record for reading into the caller's buffers (either may be absent). */
static inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
				   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}
