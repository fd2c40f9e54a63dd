// Seam: until the confidential-computing code exists the platform has no
// memory-encryption role, and marking an entry encrypted or shared changes
// nothing.
#include <asm/coco.h>
#include <vorex/compiler.h>

__weak bool cc_platform_has(enum cc_attr attr)
{
	return false;
}

__weak u64 cc_mkenc(u64 val)
{
	return val;
}

__weak u64 cc_mkdec(u64 val)
{
	return val;
}
