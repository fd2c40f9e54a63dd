/* Clearing of boot-parameter fields that a loader may have copied stale. */
#include "misc.h"

namespace {
struct keep_range {
	u16 start, len;
};

#define KEEP(m) { offsetof(struct boot_params, m), sizeof(((struct boot_params *)0)->m) }
constexpr keep_range kept[] = {
	KEEP(screen_info),
	KEEP(apm_bios_info),
	KEEP(tboot_addr),
	KEEP(ist_info),
	KEEP(hd0_info),
	KEEP(hd1_info),
	KEEP(sys_desc_table),
	KEEP(olpc_ofw_header),
	KEEP(efi_info),
	KEEP(alt_mem_k),
	KEEP(scratch),
	KEEP(e820_entries),
	KEEP(eddbuf_entries),
	KEEP(edd_mbr_sig_buf_entries),
	KEEP(edd_mbr_sig_buffer),
	KEEP(secure_boot),
	KEEP(hdr),
	KEEP(e820_table),
	KEEP(eddbuf),
	KEEP(cc_blob_address),
};
#undef KEEP
}

/* Scratch copy of the block; zero-filled with the rest of the decompressor's variables. */
static u8 sanitize_scratch[BOOT_SCRATCH_SIZE];

extern "C" void sanitize_boot_params(struct boot_params *bp)
{
	u8 *raw = reinterpret_cast<u8 *>(bp);

	if (!bp->sentinel)
		return;
	memset(sanitize_scratch, 0, sizeof(sanitize_scratch));
	for (const keep_range &r : kept)
		memcpy(sanitize_scratch + r.start, raw + r.start, r.len);
	memcpy(raw, sanitize_scratch, sizeof(sanitize_scratch));
}
