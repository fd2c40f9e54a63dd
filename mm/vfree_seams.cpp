// Stand-in until vmalloc exists: no vmalloc area can have been handed out.
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/vmalloc.h>

__weak void vfree(const void *addr)
{
	WARN_ONCE(addr, "vfree: no vmalloc areas exist yet\n");
}
