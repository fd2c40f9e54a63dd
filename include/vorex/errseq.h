/*
 * Error sequence counters: many observers each learn of a new write-back
 * error exactly once. Bits 0-11 the last error, bit 12 "seen", bits 13-31
 * a counter that moves only when someone saw the previous value.
 */
#pragma once

#include <vorex/types.h>

typedef u32 errseq_t;

extern "C" {
errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
int errseq_check(errseq_t *eseq, errseq_t since);
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
}
