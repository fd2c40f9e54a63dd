/* Concatenation of null-terminated pointer arrays. */
#include <vorex/memcat_p.h>
#include <vorex/slab.h>

extern "C" void **__memcat_p(void **a, void **b)
{
	size_t nr = 0, i = 0;
	void **p, **new_;

	for (p = a; *p; p++)
		nr++;
	for (p = b; *p; p++)
		nr++;

	/* One more for the terminator; kmalloc_array refuses an overflowing size. */
	new_ = static_cast<void **>(kmalloc_array(nr + 1, sizeof(void *), GFP_KERNEL));
	if (!new_)
		return nullptr;

	for (p = a; *p; p++)
		new_[i++] = *p;
	for (p = b; *p; p++)
		new_[i++] = *p;
	new_[i] = nullptr;
	return new_;
}
