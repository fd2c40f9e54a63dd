/*
 * Reading the kernel log from a dumper: one record at a time, or the
 * newest records that fit a buffer, chunk by chunk towards older ones.
 */
#include <vorex/kmsg_dump.h>

#include "internal.h"

void kmsg_dump_rewind(struct kmsg_dump_iter *iter)
{
	iter->cur_seq = latched_seq_read_nolock(&clear_seq);
	iter->next_seq = prb_next_seq(prb);
}

bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	bool ret = false;
	size_t l = 0;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	prb_rec_init_rd(&r, &info, line, size);

	/* The text form, or only its size. */
	if (line) {
		if (!prb_read_valid(prb, iter->cur_seq, &r))
			goto out;
		l = record_print_text(&r, syslog, printk_time_prefix);
	} else {
		if (!prb_read_valid_info(prb, iter->cur_seq, &info, &line_count))
			goto out;
		l = get_record_print_text_size(&info, line_count, syslog, printk_time_prefix);
	}

	iter->cur_seq = info.seq + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len_out)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	bool time = printk_time_prefix;
	struct printk_info info;
	struct printk_record r;
	u64 seq, next_seq;
	bool ret = false;
	size_t len = 0;

	if (!buf || !size)
		goto out;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	/* Records gone from the ring: start at the oldest one left. */
	if (prb_read_valid_info(prb, iter->cur_seq, &info, nullptr) && info.seq != iter->cur_seq)
		iter->cur_seq = info.seq;

	if (iter->cur_seq >= iter->next_seq)
		goto out;

	/*
	 * The oldest record from which everything up to next_seq fits; size - 1
	 * because the text form never uses the last byte (the terminator's).
	 */
	seq = find_first_fitting_seq(iter->cur_seq, iter->next_seq, size - 1, syslog, time);

	/* The next call returns the records before these. */
	next_seq = seq;

	prb_rec_init_rd(&r, &info, buf, size);
	while (prb_read_valid(prb, seq, &r)) {
		if (info.seq >= iter->next_seq)
			break;
		len += record_print_text(&r, syslog, time);
		/* The next record goes into the space left. */
		prb_rec_init_rd(&r, &info, buf + len, size - len);
		seq = info.seq + 1;
	}

	iter->next_seq = next_seq;
	ret = true;
out:
	if (len_out)
		*len_out = len;
	return ret;
}
