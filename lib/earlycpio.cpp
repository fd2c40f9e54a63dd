/*
 * Minimal newc cpio reader: walks the members of an archive in memory and
 * finds the first regular file under a path prefix. Any malformed header
 * ends the walk with nothing found.
 */
#include <vorex/earlycpio.h>
#include <vorex/printk.h>
#include <vorex/string.h>

enum cpio_fields {
	C_MAGIC,
	C_INO,
	C_MODE,
	C_UID,
	C_GID,
	C_NLINK,
	C_MTIME,
	C_FILESIZE,
	C_MAJ,
	C_MIN,
	C_RMAJ,
	C_RMIN,
	C_NAMESIZE,
	C_CHKSUM,
	C_NFIELDS
};

#define S_IFMT 0170000
#define S_IFREG 0100000

static const void *align4(const void *p)
{
	return (const void *)(((unsigned long)p + 3) & ~3UL);
}

struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	const size_t cpio_header_len = 8 * C_NFIELDS - 2;
	struct cpio_data cd = {nullptr, 0, ""};
	const char *p, *dptr, *nptr;
	unsigned int ch[C_NFIELDS], *chp, v;
	unsigned char c, x;
	size_t mypathsize = strlen(path);
	int i, j;

	p = static_cast<const char *>(data);

	while (len > cpio_header_len) {
		if (!*p) {
			/* All cpio headers need to be 4-byte aligned */
			p += 4;
			len -= 4;
			continue;
		}

		j = 6; /* The magic field is only 6 characters */
		chp = ch;
		for (i = C_NFIELDS; i; i--) {
			v = 0;
			while (j--) {
				v <<= 4;
				c = *p++;

				x = c - '0';
				if (x < 10) {
					v += x;
					continue;
				}

				x = (c | 0x20) - 'a';
				if (x < 6) {
					v += x + 10;
					continue;
				}

				goto quit; /* Invalid hexadecimal */
			}
			*chp++ = v;
			j = 8; /* All other fields are 8 characters */
		}

		if ((ch[C_MAGIC] - 0x070701) > 1)
			goto quit; /* Invalid magic */

		len -= cpio_header_len;

		dptr = static_cast<const char *>(align4(p + ch[C_NAMESIZE]));
		nptr = static_cast<const char *>(align4(dptr + ch[C_FILESIZE]));

		if (nptr > p + len || dptr < p || nptr < dptr)
			goto quit; /* Buffer overrun */

		if ((ch[C_MODE] & S_IFMT) == S_IFREG && ch[C_NAMESIZE] >= mypathsize &&
		    !memcmp(p, path, mypathsize)) {
			if (nextoff)
				*nextoff = (long)nptr - (long)data;

			/* The rest of the name, without its NUL, is kept up to 17 characters. */
			size_t rest = ch[C_NAMESIZE] - mypathsize;
			if (rest > MAX_CPIO_FILE_NAME) {
				pr_warn("File %.*s exceeding MAX_CPIO_FILE_NAME [%d]\n", (int)ch[C_NAMESIZE], p,
					MAX_CPIO_FILE_NAME);
			}
			/* Bounded by the name field even if the archive forgot its NUL. */
			rest = rest < MAX_CPIO_FILE_NAME - 1 ? rest : MAX_CPIO_FILE_NAME - 1;
			memcpy(cd.name, p + mypathsize, rest);
			cd.name[rest] = '\0';

			cd.data = (void *)dptr;
			cd.size = ch[C_FILESIZE];
			return cd; /* Found it! */
		}
		len -= (nptr - p);
		p = nptr;
	}

quit:
	return cd;
}
