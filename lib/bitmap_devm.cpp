/* Device-managed bitmaps: freed when the device lets go of its resources. */
#include <vorex/bitmap.h>

/* From the driver core: runs action(data) when dev releases its resources. */
extern "C" int devm_add_action(struct device *dev, void (*action)(void *), void *data);

extern "C" void devm_bitmap_free(void *data)
{
	bitmap_free(static_cast<unsigned long *>(data));
}

extern "C" unsigned long *devm_bitmap_alloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	unsigned long *bitmap = bitmap_alloc(nbits, flags);

	if (!bitmap)
		return nullptr;
	if (devm_add_action(dev, devm_bitmap_free, bitmap)) {
		bitmap_free(bitmap);
		return nullptr;
	}
	return bitmap;
}

extern "C" unsigned long *devm_bitmap_zalloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	return devm_bitmap_alloc(dev, nbits, flags | __GFP_ZERO);
}
