/* UUID and GUID text parsing and random version-4 generation. */
#include <vorex/compiler.h>
#include <vorex/ctype.h>
#include <vorex/errno.h>
#include <vorex/hex.h>
#include <vorex/random.h>
#include <vorex/uuid.h>

const u8 guid_index[UUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
const u8 uuid_index[UUID_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

/* Text positions of the 16 hex pairs. */
static const u8 si[UUID_SIZE] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

void generate_random_uuid(unsigned char uuid[UUID_SIZE])
{
	get_random_bytes(uuid, UUID_SIZE);
	/* Version 4 in the high nibble of byte 6, RFC 4122 variant in byte 8. */
	uuid[6] = (uuid[6] & 0x0f) | 0x40;
	uuid[8] = (uuid[8] & 0x3f) | 0x80;
}

void generate_random_guid(unsigned char guid[UUID_SIZE])
{
	get_random_bytes(guid, UUID_SIZE);
	/* The third field is little-endian: its high byte is byte 7. */
	guid[7] = (guid[7] & 0x0f) | 0x40;
	guid[8] = (guid[8] & 0x3f) | 0x80;
}

void guid_gen(guid_t *lu)
{
	generate_random_guid(lu->b);
}

void uuid_gen(uuid_t *bu)
{
	generate_random_uuid(bu->b);
}

bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

static int __uuid_parse(const char *uuid, u8 b[UUID_SIZE], const u8 ei[UUID_SIZE])
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;

	for (unsigned int i = 0; i < UUID_SIZE; i++) {
		int hi = hex_to_bin(uuid[si[i] + 0]);
		int lo = hex_to_bin(uuid[si[i] + 1]);

		b[ei[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

int guid_parse(const char *uuid, guid_t *u)
{
	return __uuid_parse(uuid, u->b, guid_index);
}

int uuid_parse(const char *uuid, uuid_t *u)
{
	return __uuid_parse(uuid, u->b, uuid_index);
}
