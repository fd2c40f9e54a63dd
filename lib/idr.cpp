/*
 * IDR: identifiers mapped to pointers on a radix tree whose tag 0 marks
 * free slots. IDA: identifiers only, one bit each, in 1024-bit chunks of an
 * allocation-tracking XArray; a chunk holding only identifiers 0..62 of its
 * range is a value entry instead of a bitmap.
 */
#include <vorex/errno.h>
#include <vorex/idr.h>
#include <vorex/slab.h>

/* ---- IDR ------------------------------------------------------------------- */

int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	if (max < base)
		return -ENOSPC;

	id = (id < base) ? 0 : id - base;
	radix_tree_iter_init(&iter, id);
	slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return (int)PTR_ERR(slot);

	*nextid = (u32)(iter.index + base);
	/* The pointer is published (release) before the slot stops being free. */
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);
	return 0;
}

int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = (u32)start;
	int ret;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;

	ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? end - 1 : INT_MAX, gfp);
	if (ret)
		return ret;
	return (int)id;
}

int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->idr_next;
	int err, max = end > 0 ? end - 1 : INT_MAX;

	if ((int)id < start)
		id = (u32)start;

	err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	if ((err == -ENOSPC) && ((int)id > start)) {
		id = (u32)start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;

	idr->idr_next = id + 1;
	return (int)id;
}

void *idr_remove(struct idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, nullptr);
}

void *idr_find(const struct idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned long base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		int ret;
		unsigned long id = iter.index + base;

		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		ret = fn((int)id, rcu_dereference(*slot), data);
		if (ret)
			return ret;
	}

	return 0;
}

void *idr_get_next_ul(struct idr *idr, unsigned long *nextid)
{
	struct radix_tree_iter iter;
	void **slot;
	void *entry = nullptr;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	id = (id < base) ? 0 : id - base;
	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id) {
		entry = rcu_dereference(*slot);
		if (!entry)
			continue;
		if (!xa_is_internal(entry))
			break;
		if (slot != &idr->idr_rt.xa_head && !xa_is_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;

	*nextid = iter.index + base;
	return entry;
}

void *idr_get_next(struct idr *idr, int *nextid)
{
	unsigned long id = (unsigned long)(unsigned int)*nextid;
	void *entry = idr_get_next_ul(idr, &id);

	if (WARN_ON_ONCE(id > INT_MAX))
		return nullptr;
	*nextid = (int)id;
	return entry;
}

void *idr_replace(struct idr *idr, void *ptr, unsigned long id)
{
	struct radix_tree_node *node;
	void **slot = nullptr;
	void *entry;

	id -= idr->idr_base;

	entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);

	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

/* ---- IDA ------------------------------------------------------------------- */

/* First clear bit at or after start among nbits, or nbits. */
static unsigned long find_next_zero(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	while (start < nbits) {
		unsigned long word = ~addr[start / BITS_PER_LONG] >> (start % BITS_PER_LONG);

		if (word) {
			start += __builtin_ctzl(word);
			return start < nbits ? start : nbits;
		}
		start = (start / BITS_PER_LONG + 1) * BITS_PER_LONG;
	}
	return nbits;
}

/* First set bit at or after start among nbits, or nbits. */
static unsigned long find_next_set(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	while (start < nbits) {
		unsigned long word = addr[start / BITS_PER_LONG] >> (start % BITS_PER_LONG);

		if (word) {
			start += __builtin_ctzl(word);
			return start < nbits ? start : nbits;
		}
		start = (start / BITS_PER_LONG + 1) * BITS_PER_LONG;
	}
	return nbits;
}

static bool ida_bitmap_full(const struct ida_bitmap *b)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (b->bitmap[i] != ~0UL)
			return false;
	return true;
}

static bool ida_bitmap_empty(const struct ida_bitmap *b)
{
	for (unsigned int i = 0; i < IDA_BITMAP_LONGS; i++)
		if (b->bitmap[i])
			return false;
	return true;
}

static inline void ida_set_bit(struct ida_bitmap *b, unsigned int bit)
{
	b->bitmap[bit / BITS_PER_LONG] |= 1UL << (bit % BITS_PER_LONG);
}

static inline void ida_clear_bit(struct ida_bitmap *b, unsigned int bit)
{
	b->bitmap[bit / BITS_PER_LONG] &= ~(1UL << (bit % BITS_PER_LONG));
}

static inline bool ida_test_bit(const struct ida_bitmap *b, unsigned int bit)
{
	return (b->bitmap[bit / BITS_PER_LONG] >> (bit % BITS_PER_LONG)) & 1;
}

int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned int bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	struct ida_bitmap *bitmap, *alloc = nullptr;
	int err;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = INT_MAX;

retry:
	xas_lock_irqsave(&xas, flags);
next:
	bitmap = (struct ida_bitmap *)xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK);
	if (xas.xa_index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
		goto nospc;

	if (xa_is_value(bitmap)) {
		unsigned long tmp = xa_to_value(bitmap);

		if (bit < BITS_PER_XA_VALUE) {
			bit = (unsigned int)find_next_zero(&tmp, BITS_PER_XA_VALUE, bit);
			if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
				goto nospc;
			if (bit < BITS_PER_XA_VALUE) {
				tmp |= 1UL << bit;
				xas_store(&xas, xa_mk_value(tmp));
				goto out;
			}
		}
		/* An identifier above 62 is needed: the chunk becomes a bitmap. */
		bitmap = alloc;
		if (!bitmap)
			bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
		if (!bitmap)
			goto alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			/* Not stored: keep it, clean, for the retry. */
			bitmap->bitmap[0] = 0;
			alloc = bitmap;
			goto out;
		}
	}

	if (bitmap) {
		bit = (unsigned int)find_next_zero(bitmap->bitmap, IDA_BITMAP_BITS, bit);
		if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;

		ida_set_bit(bitmap, bit);
		if (ida_bitmap_full(bitmap))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < BITS_PER_XA_VALUE) {
			bitmap = (struct ida_bitmap *)xa_mk_value(1UL << bit);
		} else {
			bitmap = alloc;
			if (!bitmap)
				bitmap = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), GFP_NOWAIT);
			if (!bitmap)
				goto alloc;
			ida_set_bit(bitmap, bit);
		}
		xas_store(&xas, bitmap);
		if (xas_error(&xas) && !xa_is_value(bitmap)) {
			ida_clear_bit(bitmap, bit);
			alloc = bitmap;
		}
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	err = xas_error(&xas);
	if (err || bitmap != alloc)
		kfree(alloc);
	if (err)
		return err;
	return (int)(xas.xa_index * IDA_BITMAP_BITS + bit);
alloc:
	xas_unlock_irqrestore(&xas, flags);
	alloc = (struct ida_bitmap *)kzalloc(sizeof(*bitmap), gfp);
	if (!alloc) {
		xas_destroy(&xas);
		return -ENOMEM;
	}
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;
nospc:
	xas_unlock_irqrestore(&xas, flags);
	/* A node got for an earlier round may be unused if others took the room meanwhile. */
	xas_destroy(&xas);
	kfree(alloc);
	return -ENOSPC;
}

int ida_find_first_range(struct ida *ida, unsigned int min, unsigned int max)
{
	unsigned long index = min / IDA_BITMAP_BITS;
	unsigned int offset = min % IDA_BITMAP_BITS;
	const unsigned long *addr;
	unsigned long size, bit;
	unsigned long tmp = 0;
	unsigned long flags;
	void *entry;

	if ((int)min < 0)
		return -EINVAL;
	if ((int)max < 0)
		max = INT_MAX;

	xa_lock_irqsave(&ida->xa, flags);

	entry = xa_find(&ida->xa, &index, max / IDA_BITMAP_BITS, XA_PRESENT);
	if (!entry)
		goto enoent;

	if (index > min / IDA_BITMAP_BITS)
		offset = 0;
	if (index * IDA_BITMAP_BITS + offset > max)
		goto enoent;

	if (xa_is_value(entry)) {
		tmp = xa_to_value(entry);
		addr = &tmp;
		size = BITS_PER_XA_VALUE;
	} else {
		addr = ((struct ida_bitmap *)entry)->bitmap;
		size = IDA_BITMAP_BITS;
	}

	bit = find_next_set(addr, size, offset);

	xa_unlock_irqrestore(&ida->xa, flags);

	if (bit == size || index * IDA_BITMAP_BITS + bit > max)
		return -ENOENT;

	return (int)(index * IDA_BITMAP_BITS + bit);

enoent:
	xa_unlock_irqrestore(&ida->xa, flags);
	return -ENOENT;
}

void ida_free(struct ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned int bit = id % IDA_BITMAP_BITS;
	struct ida_bitmap *bitmap;
	unsigned long flags;

	if ((int)id < 0)
		return;

	xas_lock_irqsave(&xas, flags);
	bitmap = (struct ida_bitmap *)xas_load(&xas);

	if (xa_is_value(bitmap)) {
		unsigned long v = xa_to_value(bitmap);

		if (bit >= BITS_PER_XA_VALUE)
			goto err;
		if (!(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		if (!v)
			xas_store(&xas, nullptr);
		else
			xas_store(&xas, xa_mk_value(v));
	} else {
		if (!bitmap || !ida_test_bit(bitmap, bit))
			goto err;
		ida_clear_bit(bitmap, bit);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (ida_bitmap_empty(bitmap)) {
			xas_store(&xas, nullptr);
			kfree(bitmap);
		}
	}
	xas_unlock_irqrestore(&xas, flags);
	return;
err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

void ida_destroy(struct ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	void *entry;
	unsigned long flags;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (!xa_is_value(entry))
			kfree(entry);
		xas_store(&xas, nullptr);
	}
	xas_unlock_irqrestore(&xas, flags);
}
