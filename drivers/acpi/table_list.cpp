// The root table list: the root pointer is checked, the XSDT (or the RSDT)
// read, and every table it lists checked once. A table with a bad checksum,
// shorter than its header, or that cannot be mapped is refused with one
// warning and is never found. Tables are mapped on each acquisition and
// unmapped when the last user gives them back.
#define pr_fmt(fmt) "ACPI: " fmt

#include <acpi/acpi.h>
#include <vorex/acpi.h>
#include <vorex/init.h>
#include <vorex/printk.h>
#include <vorex/string.h>

struct acpi_table_desc {
	acpi_physical_address address;
	u32 length;
	char signature[ACPI_NAMESEG_SIZE];
	bool valid;
	struct acpi_table_header *pointer; /* mapped while users > 0 */
	u32 users;
};

static struct acpi_table_desc root_list[ACPI_MAX_TABLES];
static u32 root_list_count;

struct acpi_table_fadt acpi_gbl_FADT;
bool acpi_gbl_reduced_hardware;
bool acpi_gbl_do_not_use_xsdt;

u8 acpi_checksum(const void *buffer, u32 length)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	u8 sum = 0;

	while (length--)
		sum += *p++;
	return sum;
}

// Firmware names in messages: anything unprintable shows as '?'.
void acpi_copy_name(char *dst, const char *src, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		char c = src ? src[i] : '-';
		dst[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
	}
	dst[n] = 0;
}

static void refuse(const char *sig, acpi_physical_address address, const char *reason)
{
	char name[ACPI_NAMESEG_SIZE + 1];

	acpi_copy_name(name, sig, ACPI_NAMESEG_SIZE);
	pr_warn("%s table at %#llx refused: %s\n", name, static_cast<unsigned long long>(address), reason);
}

bool acpi_rsdp_valid_at(acpi_physical_address address)
{
	const struct acpi_table_rsdp *rsdp;
	bool ok;

	rsdp = static_cast<const struct acpi_table_rsdp *>(acpi_os_map_memory(address, ACPI_RSDP_CHECKSUM_LENGTH));
	if (!rsdp)
		return false;
	ok = !memcmp(rsdp->signature, ACPI_SIG_RSDP, 8) &&
	     !acpi_checksum(rsdp, ACPI_RSDP_CHECKSUM_LENGTH);
	u8 revision = rsdp->revision;
	acpi_os_unmap_memory(const_cast<acpi_table_rsdp *>(rsdp), ACPI_RSDP_CHECKSUM_LENGTH);
	if (!ok || revision < 2)
		return ok;

	// Revision 2 adds the extended part with its own checksum.
	rsdp = static_cast<const struct acpi_table_rsdp *>(acpi_os_map_memory(address, ACPI_RSDP_XCHECKSUM_LENGTH));
	if (!rsdp)
		return false;
	ok = !acpi_checksum(rsdp, ACPI_RSDP_XCHECKSUM_LENGTH);
	acpi_os_unmap_memory(const_cast<acpi_table_rsdp *>(rsdp), ACPI_RSDP_XCHECKSUM_LENGTH);
	return ok;
}

// The first valid root pointer on a 16-byte boundary of the mapped window.
static const u8 *scan_for_rsdp(const u8 *start, u32 length)
{
	for (u32 off = 0; off + ACPI_RSDP_CHECKSUM_LENGTH <= length; off += 16) {
		const u8 *p = start + off;

		if (memcmp(p, ACPI_SIG_RSDP, 8) || acpi_checksum(p, ACPI_RSDP_CHECKSUM_LENGTH))
			continue;
		if (p[15] >= 2 && (off + ACPI_RSDP_XCHECKSUM_LENGTH > length ||
				   acpi_checksum(p, ACPI_RSDP_XCHECKSUM_LENGTH)))
			continue;
		return p;
	}
	return nullptr;
}

static constexpr acpi_physical_address EBDA_PTR_LOCATION = 0x40e;
static constexpr u32 EBDA_WINDOW_SIZE = 1024;
static constexpr acpi_physical_address HI_RSDP_WINDOW_BASE = 0xe0000;
static constexpr u32 HI_RSDP_WINDOW_SIZE = 0x20000;

acpi_status acpi_find_root_pointer(acpi_physical_address *rsdp_address)
{
	const u8 *window, *found;
	acpi_physical_address ebda = 0;

	*rsdp_address = 0;
	const u16 *ptr = static_cast<const u16 *>(acpi_os_map_memory(EBDA_PTR_LOCATION, 2));
	if (ptr) {
		ebda = static_cast<acpi_physical_address>(*ptr) << 4;
		acpi_os_unmap_memory(const_cast<u16 *>(ptr), 2);
	}

	// A segment below 0x40 would point into the interrupt table.
	if (ebda > 0x400) {
		window = static_cast<const u8 *>(acpi_os_map_memory(ebda, EBDA_WINDOW_SIZE));
		if (window) {
			found = scan_for_rsdp(window, EBDA_WINDOW_SIZE);
			acpi_os_unmap_memory(const_cast<u8 *>(window), EBDA_WINDOW_SIZE);
			if (found) {
				*rsdp_address = ebda + (found - window);
				return AE_OK;
			}
		}
	}

	window = static_cast<const u8 *>(acpi_os_map_memory(HI_RSDP_WINDOW_BASE, HI_RSDP_WINDOW_SIZE));
	if (!window)
		return AE_NOT_FOUND;
	found = scan_for_rsdp(window, HI_RSDP_WINDOW_SIZE);
	acpi_os_unmap_memory(const_cast<u8 *>(window), HI_RSDP_WINDOW_SIZE);
	if (!found)
		return AE_NOT_FOUND;
	*rsdp_address = HI_RSDP_WINDOW_BASE + (found - window);
	return AE_OK;
}

// Checks the table at address: the header, then the whole table. Returns
// its length, or 0 after the one warning when it is refused. expect, when
// given, is the signature the table must carry.
static u32 check_table(acpi_physical_address address, const char *expect, char *sig_out)
{
	struct acpi_table_header *hdr;
	char sig[ACPI_NAMESEG_SIZE];
	u32 length;
	u8 sum;

	hdr = static_cast<struct acpi_table_header *>(acpi_os_map_memory(address, sizeof(*hdr)));
	if (!hdr) {
		refuse(expect, address, "cannot be mapped");
		return 0;
	}
	memcpy(sig, hdr->signature, sizeof(sig));
	length = hdr->length;
	acpi_os_unmap_memory(hdr, sizeof(*hdr));
	if (sig_out)
		memcpy(sig_out, sig, sizeof(sig));

	if (expect && memcmp(sig, expect, ACPI_NAMESEG_SIZE)) {
		refuse(sig, address, "wrong signature");
		return 0;
	}
	if (length < sizeof(*hdr)) {
		refuse(sig, address, "shorter than its header");
		return 0;
	}
	hdr = static_cast<struct acpi_table_header *>(acpi_os_map_memory(address, length));
	if (!hdr) {
		refuse(sig, address, "cannot be mapped");
		return 0;
	}
	sum = acpi_checksum(hdr, length);
	acpi_os_unmap_memory(hdr, length);
	if (sum) {
		refuse(sig, address, "bad checksum");
		return 0;
	}
	return length;
}

static void add_table(acpi_physical_address address)
{
	struct acpi_table_desc *d;

	if (root_list_count >= ACPI_MAX_TABLES) {
		pr_warn("more than %d tables, ignoring the table at %#llx\n", ACPI_MAX_TABLES,
			static_cast<unsigned long long>(address));
		return;
	}
	d = &root_list[root_list_count++];
	*d = {};
	d->address = address;
	d->length = check_table(address, nullptr, d->signature);
	d->valid = d->length != 0;
}

// The kit's FADT copy: any revision and length, zero-extended; a FADT longer
// than the layout we know keeps only the fields we know.
static void load_fadt(void)
{
	struct acpi_table_header *t;

	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	acpi_gbl_reduced_hardware = false;
	if (ACPI_FAILURE(acpi_get_table(ACPI_SIG_FADT, 1, &t)))
		return;
	u32 n = t->length < sizeof(acpi_gbl_FADT) ? t->length : sizeof(acpi_gbl_FADT);
	memcpy(&acpi_gbl_FADT, t, n);
	acpi_put_table(t);
	if (acpi_gbl_FADT.header.revision >= 5 && (acpi_gbl_FADT.flags & ACPI_FADT_HW_REDUCED))
		acpi_gbl_reduced_hardware = true;
}

acpi_status acpi_initialize_tables(void)
{
	acpi_physical_address rsdp_pa, root_pa;
	struct acpi_table_rsdp *rsdp;
	struct acpi_table_header *root;
	u32 entry_size, length;
	const char *root_sig;

	root_list_count = 0;
	rsdp_pa = acpi_os_get_root_pointer();
	if (!rsdp_pa)
		return AE_NO_ACPI_TABLES;

	rsdp = static_cast<struct acpi_table_rsdp *>(acpi_os_map_memory(rsdp_pa, ACPI_RSDP_XCHECKSUM_LENGTH));
	if (!rsdp) {
		pr_warn("RSDP at %#llx refused: cannot be mapped\n", static_cast<unsigned long long>(rsdp_pa));
		return AE_NO_ACPI_TABLES;
	}
	// The XSDT from revision 2 on, unless the RSDT is asked for.
	if (rsdp->revision >= 2 && rsdp->xsdt_physical_address && !acpi_gbl_do_not_use_xsdt) {
		root_pa = rsdp->xsdt_physical_address;
		entry_size = sizeof(u64);
		root_sig = ACPI_SIG_XSDT;
	} else {
		root_pa = rsdp->rsdt_physical_address;
		entry_size = sizeof(u32);
		root_sig = ACPI_SIG_RSDT;
	}
	acpi_os_unmap_memory(rsdp, ACPI_RSDP_XCHECKSUM_LENGTH);

	if (!root_pa) {
		pr_warn("RSDP at %#llx names no %s\n", static_cast<unsigned long long>(rsdp_pa), root_sig);
		return AE_NO_ACPI_TABLES;
	}
	length = check_table(root_pa, root_sig, nullptr);
	if (!length)
		return AE_NO_ACPI_TABLES;
	root = static_cast<struct acpi_table_header *>(acpi_os_map_memory(root_pa, length));
	if (!root)
		return AE_NO_ACPI_TABLES;

	u32 count = (length - sizeof(*root)) / entry_size;
	const u8 *entries = reinterpret_cast<const u8 *>(root) + sizeof(*root);
	for (u32 i = 0; i < count; i++) {
		u64 address = 0;

		memcpy(&address, entries + i * entry_size, entry_size);
		if (address)
			add_table(address);
	}
	acpi_os_unmap_memory(root, length);

	load_fadt();
	return AE_OK;
}

acpi_status acpi_get_table(const char *signature, u32 instance, struct acpi_table_header **out_table)
{
	u32 seen = 0;

	if (!signature || !out_table)
		return AE_BAD_PARAMETER;
	*out_table = nullptr;
	if (!instance)
		instance = 1;
	for (u32 i = 0; i < root_list_count; i++) {
		struct acpi_table_desc *d = &root_list[i];

		if (!d->valid || memcmp(d->signature, signature, ACPI_NAMESEG_SIZE))
			continue;
		if (++seen < instance)
			continue;
		if (!d->users) {
			d->pointer = static_cast<struct acpi_table_header *>(acpi_os_map_memory(d->address, d->length));
			if (!d->pointer)
				return AE_NO_MEMORY;
		}
		d->users++;
		*out_table = d->pointer;
		return AE_OK;
	}
	return AE_NOT_FOUND;
}

void acpi_put_table(struct acpi_table_header *table)
{
	if (!table)
		return;
	for (u32 i = 0; i < root_list_count; i++) {
		struct acpi_table_desc *d = &root_list[i];

		if (d->users && d->pointer == table) {
			if (!--d->users) {
				acpi_os_unmap_memory(d->pointer, d->length);
				d->pointer = nullptr;
			}
			return;
		}
	}
}

u32 acpi_table_count(void)
{
	return root_list_count;
}

bool acpi_get_table_location(u32 index, acpi_physical_address *address, u32 *length)
{
	if (index >= root_list_count || !root_list[index].valid) {
		*address = 0;
		*length = 0;
		return false;
	}
	*address = root_list[index].address;
	*length = root_list[index].length;
	return true;
}
