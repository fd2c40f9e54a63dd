// bzip2 decompression.
//
// Seam: the bzip2 decoder is not written yet; this stand-in reports that and
// fails, so a bzip2-compressed archive is refused rather than misread.
#include <vorex/decompress/bunzip2.h>
#include <vorex/init.h>

int __init bunzip2(unsigned char *inbuf, long len,
		   long (*fill)(void *, unsigned long),
		   long (*flush)(void *, unsigned long),
		   unsigned char *outbuf, long *posp,
		   void (*error)(char *x))
{
	if (posp)
		*posp = 0;
	if (error)
		error(const_cast<char *>("bzip2 decompressor not built"));
	return -1;
}
