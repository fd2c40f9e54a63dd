// Table access for the rest of the kernel: locating and reserving the
// tables at boot, parsing a table or its entries through handlers, and the
// boot-log report of MADT entries.
#define pr_fmt(fmt) "ACPI: " fmt

#include <vorex/acpi.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/memblock.h>
#include <vorex/printk.h>
#include <vorex/string.h>

static const char *const mps_inti_flags_polarity[] = { "dfl", "high", "res", "low" };
static const char *const mps_inti_flags_trigger[] = { "dfl", "edge", "res", "level" };

void acpi_table_print_madt_entry(struct acpi_subtable_header *header)
{
	if (!header)
		return;

	switch (header->type) {
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE: {
		auto *p = reinterpret_cast<struct acpi_madt_interrupt_override *>(header);
		u16 flags = p->inti_flags;

		pr_info("INT_SRC_OVR (bus %d bus_irq %d global_irq %d %s %s)\n", p->bus, p->source_irq,
			p->global_irq, mps_inti_flags_polarity[flags & ACPI_MADT_POLARITY_MASK],
			mps_inti_flags_trigger[(flags & ACPI_MADT_TRIGGER_MASK) >> 2]);
		if (flags & ~0xfu)
			pr_info("INT_SRC_OVR unexpected reserved flags: 0x%x\n", flags & 0xfff0u);
		break;
	}
	case ACPI_MADT_TYPE_NMI_SOURCE: {
		auto *p = reinterpret_cast<struct acpi_madt_nmi_source *>(header);
		u16 flags = p->inti_flags;

		pr_info("NMI_SRC (%s %s global_irq %d)\n", mps_inti_flags_polarity[flags & ACPI_MADT_POLARITY_MASK],
			mps_inti_flags_trigger[(flags & ACPI_MADT_TRIGGER_MASK) >> 2], p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI: {
		auto *p = reinterpret_cast<struct acpi_madt_local_apic_nmi *>(header);
		u16 flags = p->inti_flags;

		pr_info("LAPIC_NMI (acpi_id[0x%02x] %s %s lint[0x%x])\n", p->processor_id,
			mps_inti_flags_polarity[flags & ACPI_MADT_POLARITY_MASK],
			mps_inti_flags_trigger[(flags & ACPI_MADT_TRIGGER_MASK) >> 2], p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE: {
		auto *p = reinterpret_cast<struct acpi_madt_local_apic_override *>(header);

		pr_info("LAPIC_ADDR_OVR (address[0x%llx])\n", static_cast<unsigned long long>(p->address));
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_SOURCE: {
		auto *p = reinterpret_cast<struct acpi_madt_interrupt_source *>(header);
		u16 flags = p->inti_flags;

		pr_info("PLAT_INT_SRC (%s %s type[0x%x] id[0x%04x] eid[0x%x] iosapic_vector[0x%x] global_irq[0x%x]\n",
			mps_inti_flags_polarity[flags & ACPI_MADT_POLARITY_MASK],
			mps_inti_flags_trigger[(flags & ACPI_MADT_TRIGGER_MASK) >> 2], p->type, p->id, p->eid,
			p->io_sapic_vector, p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC_NMI: {
		auto *p = reinterpret_cast<struct acpi_madt_local_x2apic_nmi *>(header);
		u16 flags = p->inti_flags;

		pr_info("X2APIC_NMI (uid[0x%02x] %s %s lint[0x%x])\n", p->uid,
			mps_inti_flags_polarity[flags & ACPI_MADT_POLARITY_MASK],
			mps_inti_flags_trigger[(flags & ACPI_MADT_TRIGGER_MASK) >> 2], p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC:
	case ACPI_MADT_TYPE_IO_APIC:
	case ACPI_MADT_TYPE_IO_SAPIC:
	case ACPI_MADT_TYPE_LOCAL_SAPIC:
	case ACPI_MADT_TYPE_LOCAL_X2APIC:
	case ACPI_MADT_TYPE_GENERIC_INTERRUPT:
	case ACPI_MADT_TYPE_GENERIC_DISTRIBUTOR:
	case ACPI_MADT_TYPE_MULTIPROC_WAKEUP:
	case ACPI_MADT_TYPE_CORE_PIC:
	case ACPI_MADT_TYPE_RINTC:
		break;
	default:
		pr_warn("Found unsupported MADT entry (type = 0x%x)\n", header->type);
		break;
	}
}

// Walks the entries after the table's fixed part, in table order, handing
// each to the handlers of its type. A zero-length entry (else the walk never
// ends) or one running past the table stops the walk with -EINVAL, as does a
// handler's error. Returns the number of entries handled.
int acpi_parse_entries_array(const char *id, unsigned long table_size, struct acpi_table_header *table_header,
			     struct acpi_subtable_proc *proc, int proc_num, unsigned int max_entries)
{
	unsigned long table_end, entry, len;
	unsigned int count = 0;
	int errs = 0;
	char name[ACPI_NAMESEG_SIZE + 1];

	if (!id || !table_header)
		return -EINVAL;
	acpi_copy_name(name, id, ACPI_NAMESEG_SIZE);

	table_end = reinterpret_cast<unsigned long>(table_header) + table_header->length;
	entry = reinterpret_cast<unsigned long>(table_header) + table_size;
	if (table_size > table_header->length)
		return -EINVAL;

	while (entry + sizeof(struct acpi_subtable_header) <= table_end) {
		auto *hdr = reinterpret_cast<struct acpi_subtable_header *>(entry);

		if (max_entries && count >= max_entries)
			break;

		len = hdr->length;
		if (!len) {
			pr_err("[%s:0x%02x] Invalid zero length\n", name, hdr->type);
			return -EINVAL;
		}
		if (len > table_end - entry) {
			pr_err("[%s:0x%02x] entry of %lu bytes runs past the table\n", name, hdr->type, len);
			return -EINVAL;
		}

		for (int i = 0; i < proc_num; i++) {
			if (hdr->type != proc[i].id)
				continue;
			auto *h = reinterpret_cast<union acpi_subtable_headers *>(hdr);
			int r;
			if (proc[i].handler)
				r = proc[i].handler(h, table_end);
			else if (proc[i].handler_arg)
				r = proc[i].handler_arg(h, proc[i].arg, table_end);
			else
				r = -EINVAL;
			if (r) {
				errs++;
				break;
			}
			proc[i].count++;
			count++;
			break;
		}
		if (errs)
			break;
		entry += len;
	}

	return errs ? -EINVAL : static_cast<int>(count);
}

int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
				   struct acpi_subtable_proc *proc, int proc_num, unsigned int max_entries)
{
	struct acpi_table_header *table = nullptr;
	int count;

	if (acpi_disabled)
		return -ENODEV;
	if (!id || !table_size)
		return -EINVAL;

	if (ACPI_FAILURE(acpi_get_table(id, 1, &table)) || !table)
		return -ENODEV;
	count = acpi_parse_entries_array(id, table_size, table, proc, proc_num, max_entries);
	acpi_put_table(table);
	return count;
}

int acpi_table_parse_entries(const char *id, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	struct acpi_subtable_proc proc = {};

	proc.id = entry_id;
	proc.handler = handler;
	return acpi_table_parse_entries_array(id, table_size, &proc, 1, max_entries);
}

int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	return acpi_table_parse_entries(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), id, handler, max_entries);
}

// 0 when the table was found and handed to the handler.
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler)
{
	struct acpi_table_header *table = nullptr;

	if (acpi_disabled)
		return -ENODEV;
	if (!id || !handler)
		return -EINVAL;
	if (ACPI_FAILURE(acpi_get_table(id, 1, &table)) || !table)
		return -ENODEV;
	handler(table);
	acpi_put_table(table);
	return 0;
}

int __init acpi_locate_initial_tables(void)
{
	if (ACPI_FAILURE(acpi_initialize_tables()))
		return -EINVAL;
	return 0;
}

// The tables stay where firmware put them: keep the boot allocator off them.
void __init acpi_reserve_initial_tables(void)
{
	for (u32 i = 0; i < acpi_table_count(); i++) {
		acpi_physical_address address;
		u32 length;

		if (acpi_get_table_location(i, &address, &length))
			memblock_reserve(address, length);
	}
}

// Every table the boot uses is in the root list: nothing is added later.
void __init acpi_table_init_complete(void)
{
}

// No firmware is on the deny list.
int __init acpi_blacklisted(void)
{
	return 0;
}
