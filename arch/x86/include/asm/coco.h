/* Confidential-computing platform: which memory-encryption role it has and
 * how entries are marked encrypted or shared. */
#pragma once

#include <vorex/types.h>

enum cc_attr {
	CC_ATTR_MEM_ENCRYPT = 0,
	CC_ATTR_HOST_MEM_ENCRYPT = 1,
	CC_ATTR_GUEST_MEM_ENCRYPT = 2,
	CC_ATTR_GUEST_STATE_ENCRYPT = 3,
	CC_ATTR_GUEST_UNROLL_STRING_IO = 4,
};

bool cc_platform_has(enum cc_attr attr);
u64 cc_mkenc(u64 val);
u64 cc_mkdec(u64 val);
