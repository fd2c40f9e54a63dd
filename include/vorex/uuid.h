/* UUIDs (bytes in text order) and GUIDs (first three fields little-endian). */
#pragma once

#include <vorex/types.h>

#define UUID_SIZE 16
/* "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" */
#define UUID_STRING_LEN 36

struct guid_t {
	u8 b[UUID_SIZE];
};

struct uuid_t {
	u8 b[UUID_SIZE];
};

/* Byte i of the value is the i-th hex pair of the text form. */
extern const u8 guid_index[UUID_SIZE];
extern const u8 uuid_index[UUID_SIZE];

bool uuid_is_valid(const char *uuid);
int guid_parse(const char *uuid, guid_t *u);
int uuid_parse(const char *uuid, uuid_t *u);

/* Random version-4 identifiers. */
void generate_random_uuid(unsigned char uuid[UUID_SIZE]);
void generate_random_guid(unsigned char guid[UUID_SIZE]);
void guid_gen(guid_t *u);
void uuid_gen(uuid_t *u);
