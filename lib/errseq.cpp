/* Error sequence counters. */
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/errseq.h>

#define MAX_ERRNO 4095
/* Bits of the error itself. */
#define ERRSEQ_SHIFT 12
/* Someone has sampled the current error. */
#define ERRSEQ_SEEN (1u << ERRSEQ_SHIFT)
/* The counter's step. */
#define ERRSEQ_CTR_INC (1u << (ERRSEQ_SHIFT + 1))

/* Records err (-4095 .. -1); returns the word as this call found it before its swap. */
extern "C" errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t cur, old;

	old = READ_ONCE(*eseq);

	if (WARN(unlikely(err >= 0 || err < -MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t newv;

		/* The new error replaces the old; the seen flag is cleared. */
		newv = (old & ~(MAX_ERRNO | ERRSEQ_SEEN)) | (errseq_t)-err;

		/* Move the counter only if someone saw the previous value. */
		if (old & ERRSEQ_SEEN)
			newv += ERRSEQ_CTR_INC;

		if (newv == old) {
			cur = newv;
			break;
		}

		cur = old;
		__atomic_compare_exchange_n(eseq, &cur, newv, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);

		/* Ours went in, or another writer stored the same value. */
		if (likely(cur == old || cur == newv))
			break;

		old = cur;
	}
	return cur;
}

/* What to remember as "since": 0 when the current error has not been seen, so it is reported too. */
extern "C" errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);

	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

extern "C" int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);

	if (likely(cur == since))
		return 0;
	return -(int)(cur & MAX_ERRNO);
}

extern "C" int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	int err = 0;
	errseq_t old, newv;

	old = READ_ONCE(*eseq);
	if (old != *since) {
		/* Mark it seen; a lost race just means someone else did. */
		newv = old | ERRSEQ_SEEN;
		if (newv != old) {
			errseq_t expected = old;
			__atomic_compare_exchange_n(eseq, &expected, newv, false, __ATOMIC_SEQ_CST,
						    __ATOMIC_SEQ_CST);
		}
		*since = newv;
		err = -(int)(newv & MAX_ERRNO);
	}
	return err;
}
