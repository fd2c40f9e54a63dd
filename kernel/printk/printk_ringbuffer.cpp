/*
 * Kernel-log ring buffer.
 *
 * Descriptors go reserved -> committed -> finalized -> reusable and are
 * then reserved again with id + count. Only reserved and committed
 * records block the tails; finalized ones are readable; reusable ones read
 * as lost. Every move of a head, a tail, a state word or the last
 * finalized sequence number is a fully ordered compare-and-swap. A reader
 * loads the state word, then the data, then the state word again, so it
 * knows whether what it copied was intact.
 */
#include "printk_ringbuffer.h"

#include <asm/irqflags.h>
#include <vorex/atomic.h>
#include <vorex/bug.h>
#include <vorex/const.h>
#include <vorex/errno.h>
#include <vorex/panic.h>
#include <vorex/string.h>

/* The static ring used from the first message on. */
alignas(8) char __log_buf[1 << CONFIG_LOG_BUF_SHIFT];
DEFINE_PRINTKRB(printk_rb_static, PRB_STATIC_DESC_BITS, PRB_AVGBITS, &__log_buf[0]);
struct printk_ringbuffer *prb = &printk_rb_static;

static_assert((1U << PRB_STATIC_DESC_BITS) == 4096);
static_assert(sizeof(__log_buf) == 131072);

/* The atomic longs of the ring hold unsigned ids and positions. */
static __always_inline unsigned long lread(const atomic_long_t *v)
{
	return (unsigned long)__atomic_load_n(&v->counter, __ATOMIC_ACQUIRE);
}

static __always_inline bool ltry_cmpxchg(atomic_long_t *v, unsigned long *old, unsigned long n)
{
	return __atomic_compare_exchange_n(&v->counter, reinterpret_cast<s64 *>(old), (s64)n, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static __always_inline void lcmpxchg(atomic_long_t *v, unsigned long old, unsigned long n)
{
	ltry_cmpxchg(v, &old, n);
}

/* Descriptor ring geometry. */
#define DESCS_COUNT(desc_ring) (1UL << (desc_ring)->count_bits)
#define DESCS_COUNT_MASK(desc_ring) (DESCS_COUNT(desc_ring) - 1)
#define DESC_INDEX(desc_ring, n) ((n) & DESCS_COUNT_MASK(desc_ring))
#define DESC_ID_PREV_WRAP(desc_ring, id) DESC_ID((id) - DESCS_COUNT(desc_ring))

/* Text ring geometry. */
#define DATA_SIZE(data_ring) (1UL << (data_ring)->size_bits)
#define DATA_SIZE_MASK(data_ring) (DATA_SIZE(data_ring) - 1)
#define DATA_INDEX(data_ring, lpos) ((lpos) & DATA_SIZE_MASK(data_ring))
#define DATA_WRAPS(data_ring, lpos) ((lpos) >> (data_ring)->size_bits)
#define DATA_THIS_WRAP_START_LPOS(data_ring, lpos) ((lpos) & ~DATA_SIZE_MASK(data_ring))

#define LPOS_DATALESS(lpos) ((lpos) & 1UL)
#define BLK_DATALESS(blk) (LPOS_DATALESS((blk)->begin) && LPOS_DATALESS((blk)->next))

static struct prb_desc *to_desc(struct prb_desc_ring *desc_ring, unsigned long n)
{
	return &desc_ring->descs[DESC_INDEX(desc_ring, n)];
}

static struct printk_info *to_info(struct prb_desc_ring *desc_ring, unsigned long n)
{
	return &desc_ring->infos[DESC_INDEX(desc_ring, n)];
}

static struct prb_data_block *to_block(struct prb_data_ring *data_ring, unsigned long begin_lpos)
{
	return reinterpret_cast<struct prb_data_block *>(&data_ring->data[DATA_INDEX(data_ring, begin_lpos)]);
}

/* Bytes a block of `size` text bytes takes: the id word, the text and padding to 8. */
static unsigned long to_blk_size(unsigned long size)
{
	size += sizeof(unsigned long);
	return ALIGN(size, sizeof(unsigned long));
}

/* No block may take more than half of the text ring. */
static bool data_check_size(struct prb_data_ring *data_ring, unsigned long size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= DATA_SIZE(data_ring) / 2;
}

static enum desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return (enum desc_state)DESC_STATE(state_val);
}

/*
 * Snapshot of descriptor `id`: the state word into desc_out, and, unless
 * the slot is reserved or holds another id, the text positions and the
 * info's seq and caller id. The copies are valid only with a result other
 * than desc_miss.
 */
static enum desc_state desc_read(struct prb_desc_ring *desc_ring, unsigned long id, struct prb_desc *desc_out,
				 u64 *seq_out, u32 *caller_id_out)
{
	struct printk_info *info = to_info(desc_ring, id);
	struct prb_desc *desc = to_desc(desc_ring, id);
	atomic_long_t *state_var = &desc->state_var;
	enum desc_state d_state;
	unsigned long state_val;

	state_val = lread(state_var);
	d_state = get_desc_state(id, state_val);
	if (d_state == desc_miss || d_state == desc_reserved)
		goto out;

	/* The data after the state word that said it belongs to id. */
	smp_rmb();
	if (desc_out) {
		desc_out->text_blk_lpos.begin = READ_ONCE(desc->text_blk_lpos.begin);
		desc_out->text_blk_lpos.next = READ_ONCE(desc->text_blk_lpos.next);
	}
	if (seq_out)
		*seq_out = READ_ONCE(info->seq);
	if (caller_id_out)
		*caller_id_out = READ_ONCE(info->caller_id);

	/* The state word again: did the slot change under the copy? */
	smp_rmb();
	state_val = lread(state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		desc_out->state_var.counter = (s64)state_val;
	return d_state;
}

/* Finalized -> reusable; losing the race to another CPU is fine. */
static void desc_make_reusable(struct prb_desc_ring *desc_ring, unsigned long id)
{
	lcmpxchg(&to_desc(desc_ring, id)->state_var, DESC_SV(id, desc_finalized), DESC_SV(id, desc_reusable));
}

/*
 * Make every block between lpos_begin and lpos_end reusable, walking
 * block by block. Fails when a block still belongs to a record in use or
 * the area was recycled meanwhile. *lpos_out is where the walk ended.
 */
static bool data_make_reusable(struct printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
			       unsigned long *lpos_out)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;
	struct prb_data_blk_lpos *blk_lpos = &desc.text_blk_lpos;
	unsigned long id;

	/* Loop while lpos_begin is behind lpos_end. */
	while ((lpos_end - lpos_begin) - 1 < DATA_SIZE(data_ring)) {
		struct prb_data_block *blk = to_block(data_ring, lpos_begin);

		id = READ_ONCE(blk->id);
		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (blk_lpos->begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (blk_lpos->begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = blk_lpos->next;
	}
	*lpos_out = lpos_begin;
	return true;
}

/* Move the text tail to at least lpos, making every block before it reusable. */
static bool data_push_tail(struct printk_ringbuffer *rb, unsigned long lpos)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long tail_lpos_new;
	unsigned long tail_lpos;
	unsigned long next_lpos;

	/* A data-less position needs no room. */
	if (LPOS_DATALESS(lpos))
		return true;

	tail_lpos = lread(&data_ring->tail_lpos);
	while ((lpos - tail_lpos) - 1 < DATA_SIZE(data_ring)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			/*
			 * Either a record in the way is still in use (fail) or
			 * another CPU already moved the tail on (retry from there).
			 */
			smp_rmb();
			tail_lpos_new = lread(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		if (ltry_cmpxchg(&data_ring->tail_lpos, &tail_lpos, next_lpos))
			break;
	}
	return true;
}

/* Move the descriptor tail past tail_id, freeing its text. */
static bool desc_push_tail(struct printk_ringbuffer *rb, unsigned long tail_id)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		/* The slot still holds the previous wrap: a writer is reserving it. */
		if (DESC_ID(lread(&desc.state_var)) == DESC_ID_PREV_WRAP(desc_ring, tail_id))
			return false;
		/* Another CPU moved the tail past tail_id already. */
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	/* The tail must always name a finalized or reusable descriptor. */
	switch (desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr)) {
	case desc_finalized:
	case desc_reusable:
		lcmpxchg(&desc_ring->tail_id, tail_id, DESC_ID(tail_id + 1));
		break;
	default:
		smp_rmb();
		if (lread(&desc_ring->tail_id) == tail_id)
			return false;
		break;
	}
	return true;
}

/* Take the next descriptor id and mark its slot reserved. */
static bool desc_reserve(struct printk_ringbuffer *rb, unsigned long *id_out)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long prev_state_val;
	unsigned long id_prev_wrap;
	struct prb_desc *desc;
	unsigned long head_id;
	unsigned long id;

	head_id = lread(&desc_ring->head_id);
	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = DESC_ID_PREV_WRAP(desc_ring, id);
		if (id_prev_wrap == lread(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!ltry_cmpxchg(&desc_ring->head_id, &head_id, id));

	desc = to_desc(desc_ring, id);
	prev_state_val = lread(&desc->state_var);
	if (prev_state_val && get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!ltry_cmpxchg(&desc->state_var, &prev_state_val, DESC_SV(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

/* Where a block of `size` bytes starting at lpos ends; a block never straddles the array end. */
static unsigned long get_next_lpos(struct prb_data_ring *data_ring, unsigned long lpos, unsigned long size)
{
	unsigned long begin_lpos = lpos;
	unsigned long next_lpos = lpos + size;

	if (DATA_WRAPS(data_ring, begin_lpos) == DATA_WRAPS(data_ring, next_lpos))
		return next_lpos;
	/* Wrapping blocks keep their text at the start of the array. */
	return DATA_THIS_WRAP_START_LPOS(data_ring, next_lpos) + size;
}

/* Allocate a text block of `size` bytes for descriptor id; nullptr for no text or no room. */
static char *data_alloc(struct printk_ringbuffer *rb, unsigned int size, struct prb_data_blk_lpos *blk_lpos,
			unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_data_block *blk;
	unsigned long begin_lpos;
	unsigned long next_lpos;
	unsigned long blk_size;

	if (size == 0) {
		blk_lpos->begin = EMPTY_LINE_LPOS;
		blk_lpos->next = EMPTY_LINE_LPOS;
		return nullptr;
	}

	blk_size = to_blk_size(size);
	begin_lpos = lread(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, begin_lpos, blk_size);
		if (WARN_ON_ONCE(next_lpos - begin_lpos > DATA_SIZE(data_ring)) ||
		    !data_push_tail(rb, next_lpos - DATA_SIZE(data_ring))) {
			blk_lpos->begin = FAILED_LPOS;
			blk_lpos->next = FAILED_LPOS;
			return nullptr;
		}
	} while (!ltry_cmpxchg(&data_ring->head_lpos, &begin_lpos, next_lpos));

	/* The id word goes in before commit publishes the block's positions. */
	blk = to_block(data_ring, begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (DATA_WRAPS(data_ring, begin_lpos) != DATA_WRAPS(data_ring, next_lpos)) {
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
	}
	blk_lpos->begin = begin_lpos;
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

/*
 * Grow the newest record's block to `size` text bytes in place. Only
 * possible while no newer block follows it.
 */
static char *data_realloc(struct printk_ringbuffer *rb, unsigned int size, struct prb_data_blk_lpos *blk_lpos,
			  unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_data_block *blk;
	unsigned long head_lpos;
	unsigned long next_lpos;
	bool wrapped;

	head_lpos = lread(&data_ring->head_lpos);
	if (head_lpos != blk_lpos->next)
		return nullptr;

	/* Wrapping blocks keep their text at the start of the array. */
	wrapped = DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, blk_lpos->next);

	next_lpos = get_next_lpos(data_ring, blk_lpos->begin, to_blk_size(size));

	/* Already large enough. */
	if (head_lpos - next_lpos < DATA_SIZE(data_ring)) {
		blk = to_block(data_ring, wrapped ? 0 : blk_lpos->begin);
		return &blk->data[0];
	}

	if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring)))
		return nullptr;
	if (!ltry_cmpxchg(&data_ring->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	blk = to_block(data_ring, blk_lpos->begin);
	if (DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, next_lpos)) {
		struct prb_data_block *old_blk = blk;

		/* The grown block crosses the end: it moves to the start of the array. */
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
		if (!wrapped)
			memcpy(&blk->data[0], &old_blk->data[0],
			       (blk_lpos->next - blk_lpos->begin) - sizeof(blk->id));
	}
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

/* Bytes of the text ring a block occupies, including unused bytes at the array end. */
static unsigned int space_used(struct prb_data_ring *data_ring, struct prb_data_blk_lpos *blk_lpos)
{
	if (BLK_DATALESS(blk_lpos))
		return 0;
	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next))
		return DATA_INDEX(data_ring, blk_lpos->next) - DATA_INDEX(data_ring, blk_lpos->begin);
	return DATA_INDEX(data_ring, blk_lpos->next) + DATA_SIZE(data_ring) - DATA_INDEX(data_ring, blk_lpos->begin);
}

/*
 * The text of a block and its size (which may include padding); the empty
 * string for an empty line, nullptr for a failed or inconsistent block.
 */
static const char *get_data(struct prb_data_ring *data_ring, struct prb_data_blk_lpos *blk_lpos,
			    unsigned int *data_size)
{
	struct prb_data_block *db;

	if (blk_lpos->begin == EMPTY_LINE_LPOS && blk_lpos->next == EMPTY_LINE_LPOS) {
		*data_size = 0;
		return "";
	}
	if (BLK_DATALESS(blk_lpos))
		return nullptr;

	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next) &&
	    blk_lpos->begin < blk_lpos->next) {
		/* A regular block. */
		db = to_block(data_ring, blk_lpos->begin);
		*data_size = blk_lpos->next - blk_lpos->begin;
	} else if (DATA_WRAPS(data_ring, blk_lpos->begin + DATA_SIZE(data_ring)) ==
		   DATA_WRAPS(data_ring, blk_lpos->next)) {
		/* A wrapped block: its text is at the start of the array. */
		db = to_block(data_ring, 0);
		*data_size = DATA_INDEX(data_ring, blk_lpos->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE(!IS_ALIGNED(blk_lpos->begin, sizeof(unsigned long)) ||
			 !IS_ALIGNED(blk_lpos->next, sizeof(unsigned long))))
		return nullptr;
	if (WARN_ON_ONCE(*data_size < sizeof(db->id) || *data_size > DATA_SIZE(data_ring) / 2))
		return nullptr;

	*data_size -= sizeof(db->id);
	return &db->data[0];
}

/* Finalize a committed descriptor and move last_finalized_seq on. */
static void desc_update_last_finalized(struct printk_ringbuffer *rb);

static void desc_make_final(struct printk_ringbuffer *rb, unsigned long id)
{
	struct prb_desc *d = to_desc(&rb->desc_ring, id);
	unsigned long prev = DESC_SV(id, desc_committed);

	if (ltry_cmpxchg(&d->state_var, &prev, DESC_SV(id, desc_finalized)))
		desc_update_last_finalized(rb);
}

bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info;
	struct prb_desc *d;
	unsigned long id;
	u64 seq;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	/* A reserved descriptor blocks the tail: keep the window short. */
	local_irq_save(e->irqflags);

	if (!desc_reserve(rb, &id)) {
		atomic_long_inc(&rb->fail);
		local_irq_restore(e->irqflags);
		goto fail;
	}

	d = to_desc(desc_ring, id);
	info = to_info(desc_ring, id);

	/* Slot i always holds sequence numbers congruent to i modulo count. */
	seq = info->seq;
	memset(info, 0, sizeof(*info));
	if (seq == 0 && DESC_INDEX(desc_ring, id) != 0)
		info->seq = DESC_INDEX(desc_ring, id);
	else
		info->seq = seq + DESCS_COUNT(desc_ring);

	e->rb = rb;
	e->id = id;

	/* Only the newest record may stay committed: finalize the one before. */
	if (info->seq > 0)
		desc_make_final(rb, DESC_ID(id - 1));

	r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	if (r->text_buf_size && !r->text_buf) {
		/* The record stays, data-less, and reads as lost. */
		prb_commit(e);
		goto fail;
	}

	r->info = info;
	e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	return true;
fail:
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = 0;
	return false;
}

/* Reopen the newest record if it is committed and was written by caller_id. */
static bool desc_reopen_last(struct prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long prev_state_val;
	struct prb_desc desc;
	unsigned long id;
	u32 cid;

	id = lread(&desc_ring->head_id);
	if (desc_read(desc_ring, id, &desc, nullptr, &cid) != desc_committed || cid != caller_id)
		return false;

	prev_state_val = DESC_SV(id, desc_committed);
	if (!ltry_cmpxchg(&to_desc(desc_ring, id)->state_var, &prev_state_val, DESC_SV(id, desc_reserved)))
		return false;
	*id_out = id;
	return true;
}

bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r,
			 u32 caller_id, unsigned int max_size)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info;
	unsigned int data_size;
	struct prb_desc *d;
	unsigned long id;

	local_irq_save(e->irqflags);

	if (!desc_reopen_last(desc_ring, caller_id, &id)) {
		local_irq_restore(e->irqflags);
		goto fail;
	}

	e->rb = rb;
	e->id = id;

	d = to_desc(desc_ring, id);
	info = to_info(desc_ring, id);

	/* Reopened: the caller id cannot change any more, but may have before. */
	if (caller_id != info->caller_id)
		goto fail_commit;

	if (BLK_DATALESS(&d->text_blk_lpos)) {
		if (WARN_ONCE(info->text_len != 0, "wrong text_len value (%hu, expecting 0)\n", info->text_len))
			info->text_len = 0;
		if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
			goto fail_commit;
		if (r->text_buf_size > max_size)
			goto fail_commit;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(&rb->text_data_ring, &d->text_blk_lpos, &data_size))
			goto fail_commit;
		if (WARN_ONCE(info->text_len > data_size, "wrong text_len value (%hu, expecting <=%u)\n",
			      info->text_len, data_size))
			info->text_len = data_size;
		r->text_buf_size += info->text_len;
		if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
			goto fail_commit;
		if (r->text_buf_size > max_size)
			goto fail_commit;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail_commit;

	r->info = info;
	e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	return true;
fail_commit:
	prb_commit(e);
fail:
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = 0;
	return false;
}

static void _prb_commit(struct prb_reserved_entry *e, unsigned long state_val)
{
	struct prb_desc *d = to_desc(&e->rb->desc_ring, e->id);
	unsigned long prev_state_val = DESC_SV(e->id, desc_reserved);

	if (!ltry_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(e->id, state_val)))
		WARN_ON_ONCE(1);

	local_irq_restore(e->irqflags);
}

void prb_commit(struct prb_reserved_entry *e)
{
	struct prb_desc_ring *desc_ring = &e->rb->desc_ring;

	_prb_commit(e, desc_committed);

	/* A newer record was reserved meanwhile and could not finalize this one. */
	if (lread(&desc_ring->head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

void prb_final_commit(struct prb_reserved_entry *e)
{
	_prb_commit(e, desc_finalized);
	desc_update_last_finalized(e->rb);
}

unsigned int prb_record_text_space(struct prb_reserved_entry *e)
{
	return e->text_space;
}

/* Count the lines of a text: 1 plus its newline bytes. */
static unsigned int count_lines(const char *text, unsigned int text_size)
{
	unsigned int line_count = 1;

	for (unsigned int i = 0; i < text_size; i++)
		if (text[i] == '\n')
			line_count++;
	return line_count;
}

/* Copy a record's text; false when the block does not hold len bytes (lost). */
static bool copy_data(struct prb_data_ring *data_ring, struct prb_data_blk_lpos *blk_lpos, u16 len, char *buf,
		      unsigned int buf_size, unsigned int *line_count)
{
	unsigned int data_size;
	const char *data;

	if ((!buf || !buf_size) && !line_count)
		return true;

	data = get_data(data_ring, blk_lpos, &data_size);
	if (!data)
		return false;
	/* The block may hold padding beyond the text, never less than it. */
	if (data_size < len)
		return false;

	if (line_count)
		*line_count = count_lines(data, len);

	if (!buf || !buf_size)
		return true;

	memcpy(buf, data, buf_size < len ? buf_size : len);
	return true;
}

/*
 * Check that id is the finalized record of seq: 0 if so, -EINVAL if it is
 * not (yet) available, -ENOENT if it was lost.
 */
static int desc_read_finalized_seq(struct prb_desc_ring *desc_ring, unsigned long id, u64 seq,
				   struct prb_desc *desc_out)
{
	struct prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;
	enum desc_state d_state;
	u64 s;

	d_state = desc_read(desc_ring, id, desc_out, &s, nullptr);
	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable || (blk_lpos->begin == FAILED_LPOS && blk_lpos->next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

/* Read record seq into r (any part may be absent). */
static int prb_read(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r, unsigned int *line_count)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info = to_info(desc_ring, seq);
	struct prb_desc *rdesc = to_desc(desc_ring, seq);
	struct prb_desc desc;
	unsigned long id;
	u16 text_len;
	int err;

	id = DESC_ID(lread(&rdesc->state_var));
	err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err || !r)
		return err;

	if (r->info)
		memcpy(r->info, info, sizeof(*r->info));

	text_len = READ_ONCE(info->text_len);
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, text_len, r->text_buf, r->text_buf_size,
		       line_count))
		return -ENOENT;

	/* Overwritten while copying? */
	smp_rmb();
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

/* The sequence number of the oldest record still in the ring. */
static u64 prb_first_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	enum desc_state d_state;
	struct prb_desc desc;
	unsigned long id;
	u64 seq;

	for (;;) {
		id = lread(&desc_ring->tail_id);
		d_state = desc_read(desc_ring, id, &desc, &seq, nullptr);
		/* The tail always names a finalized or reusable descriptor, unless it moved on. */
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
		smp_rmb();
	}
	return seq;
}

/* Whether this CPU handles a panic: then unfinished records of other CPUs are skipped. */
static bool this_cpu_in_panic(void)
{
	return panic_on_this_cpu();
}

/* Read the first readable record at or after *seq; *seq is set to the record read. */
static bool _prb_read_valid(struct printk_ringbuffer *rb, u64 *seq, struct printk_record *r,
			    unsigned int *line_count)
{
	u64 tail_seq;
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		tail_seq = prb_first_seq(rb);

		if (*seq < tail_seq) {
			/* Overwritten: continue at the oldest record. */
			*seq = tail_seq;
		} else if (err == -ENOENT) {
			/* Lost: skip it. */
			(*seq)++;
		} else {
			/*
			 * Not finalized yet. A record another CPU left
			 * unfinished during a panic will never be finished.
			 */
			if (this_cpu_in_panic() && (*seq + 1) < prb_next_reserve_seq(rb))
				(*seq)++;
			else
				return false;
		}
	}
	return true;
}

bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info, unsigned int *line_count)
{
	struct printk_record r;

	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

u64 prb_first_valid_seq(struct printk_ringbuffer *rb)
{
	u64 seq = 0;

	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

static void desc_update_last_finalized(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	u64 old_seq = lread(&desc_ring->last_finalized_seq);
	unsigned long oldval;
	u64 finalized_seq;
	u64 try_seq;

try_again:
	finalized_seq = old_seq;
	try_seq = finalized_seq + 1;
	/* The last of an unbroken run of readable records. */
	while (_prb_read_valid(rb, &try_seq, nullptr, nullptr)) {
		finalized_seq = try_seq;
		try_seq++;
	}
	if (finalized_seq == old_seq)
		return;

	oldval = old_seq;
	if (!ltry_cmpxchg(&desc_ring->last_finalized_seq, &oldval, finalized_seq)) {
		old_seq = oldval;
		goto try_again;
	}
}

u64 prb_next_seq(struct printk_ringbuffer *rb)
{
	u64 seq = lread(&rb->desc_ring.last_finalized_seq);

	/* At 0 it is not known whether record 0 exists: search from it. */
	if (seq != 0)
		seq++;
	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

u64 prb_next_reserve_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long last_finalized_id;
	u64 last_finalized_seq;
	struct prb_desc desc;
	unsigned long head_id;
	int err;

try_again:
	last_finalized_seq = lread(&desc_ring->last_finalized_seq);
	/* The head after the last finalized sequence number. */
	smp_rmb();
	head_id = lread(&desc_ring->head_id);

	last_finalized_id = DESC_ID(lread(&to_desc(desc_ring, last_finalized_seq)->state_var));
	err = desc_read_finalized_seq(desc_ring, last_finalized_id, last_finalized_seq, &desc);
	if (err == -EINVAL) {
		if (last_finalized_seq == 0) {
			/* Nothing reserved yet, or record 0 is still being written. */
			if (head_id == DESC0_ID(desc_ring->count_bits))
				return 0;
			last_finalized_id = DESC0_ID(desc_ring->count_bits) + 1;
		} else {
			/* Overwritten meanwhile: last_finalized_seq has moved on. */
			goto try_again;
		}
	}
	return last_finalized_seq + DESC_ID(head_id - last_finalized_id) + 1;
}

void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
	      unsigned int descbits, struct printk_info *infos)
{
	unsigned long count = 1UL << descbits;

	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	atomic_long_set(&rb->desc_ring.head_id, (s64)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.tail_id, (s64)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.last_finalized_seq, 0);

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	atomic_long_set(&rb->text_data_ring.head_lpos, (s64)BLK0_LPOS(textbits));
	atomic_long_set(&rb->text_data_ring.tail_lpos, (s64)BLK0_LPOS(textbits));

	atomic_long_set(&rb->fail, 0);

	atomic_long_set(&descs[count - 1].state_var, (s64)DESC0_SV(descbits));
	descs[count - 1].text_blk_lpos.begin = FAILED_LPOS;
	descs[count - 1].text_blk_lpos.next = FAILED_LPOS;

	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
	smp_wmb();
}
