// Firmware data collected before boot services end: random seed, TPM event
// log and measurements, Secure Boot state, memory-overwrite request, PCI
// option ROMs, Apple properties, memory attributes.
#include "efistub.h"

namespace {

efi_status_t get_var(const efi_char16_t *name, const efi_guid_t &guid, uint32_t *attr, uint64_t *size, void *data)
{
	return efi_rt()->get_variable(name, &guid, attr, size, data);
}

efi_status_t set_var(const efi_char16_t *name, const efi_guid_t &guid, uint32_t attr, uint64_t size, void *data)
{
	return efi_rt()->set_variable(name, &guid, attr, size, data);
}

void wipe(void *p, uint64_t n)
{
	volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
	while (n--)
		*b++ = 0;
}

} // namespace

void collect_random_seed()
{
	static const efi_char16_t rng_var[] = u"RandomSeed";
	const efi_guid_t seed_guid = VOREX_EFI_RANDOM_SEED_GUID;
	const efi_guid_t rng_guid = EFI_RNG_PROTOCOL_GUID;
	const efi_guid_t raw_alg = EFI_RNG_ALGORITHM_RAW;
	constexpr uint64_t RNG_BYTES = 32;
	uint64_t var_size = 0, prev_size = 0, offset = 0;
	vorex_efi_random_seed *seed = nullptr;
	efi_status_t status;

	efi_rng_protocol_t *rng = static_cast<efi_rng_protocol_t *>(efi_locate_protocol(rng_guid));
	uint64_t rng_size = rng ? RNG_BYTES : 0;

	status = get_var(rng_var, seed_guid, nullptr, &var_size, nullptr);
	if (status != EFI_BUFFER_TOO_SMALL)
		var_size = 0;
	if (!rng_size && !var_size)
		return;

	vorex_efi_random_seed *prev = static_cast<vorex_efi_random_seed *>(lookup_config_table(seed_guid));
	if (prev && prev->size <= 512)
		prev_size = prev->size;
	else
		prev = nullptr;

	uint64_t total = sizeof(*seed);
	if (__builtin_add_overflow(total, rng_size, &total) || __builtin_add_overflow(total, var_size, &total) ||
	    __builtin_add_overflow(total, prev_size, &total))
		total = ~0ull;
	status = efi_bs()->allocate_pool(EfiACPIReclaimMemory, total, reinterpret_cast<void **>(&seed));
	if (status != EFI_SUCCESS) {
		efi_warn("Failed to allocate memory for RNG seed.\n");
		goto retain;
	}

	if (rng) {
		status = rng->get_rng(rng, &raw_alg, RNG_BYTES, seed->bits);
		if (status == EFI_UNSUPPORTED)
			status = rng->get_rng(rng, nullptr, RNG_BYTES, seed->bits);
		if (status == EFI_SUCCESS)
			offset = RNG_BYTES;
	}
	if (var_size) {
		uint32_t attr;
		uint64_t size = var_size;
		status = get_var(rng_var, seed_guid, &attr, &size, seed->bits + offset);
		if (status == EFI_SUCCESS)
			status = set_var(rng_var, seed_guid, 0, 0, nullptr);
		if (status == EFI_SUCCESS)
			offset += size;
		else
			wipe(seed->bits + offset, var_size);
	}
	if (!offset) {
		wipe(seed, total);
		efi_bs()->free_pool(seed);
		goto warn;
	}

	if (prev)
		stub_memcpy(seed->bits + offset, prev->bits, prev_size);
	seed->size = uint32_t(offset + prev_size);
	status = efi_bs()->install_configuration_table(&seed_guid, seed);
	if (status == EFI_SUCCESS) {
		if (prev) {
			wipe(prev, sizeof(*prev) + prev_size);
			efi_bs()->free_pool(prev);
		}
		return;
	}
	wipe(seed, sizeof(*seed) + offset + prev_size);
	efi_bs()->free_pool(seed);
warn:
	efi_warn("Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
retain:
	if (prev)
		efi_warn("Retaining bootloader-supplied seed only");
}

// TPM event logs.
namespace {

constexpr uint32_t EV_NO_ACTION = 3;
constexpr uint32_t TCG_PCR_EVENT_HEADER = 32; // pcr, type, SHA-1 digest, event size

uint32_t rd32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Size of one entry of a TCG 2 (crypto-agile) log, judged against the log's
// first entry, which must be the "Spec ID Event03" header; 0 when invalid.
uint64_t tpm2_event_size(const uint8_t *ev, const uint8_t *header)
{
	static const char specid_sig[16] = "Spec ID Event03";

	if (rd32(header) != 0 || rd32(header + 4) != EV_NO_ACTION)
		return 0;
	for (int i = 0; i < 20; i++)
		if (header[8 + i])
			return 0;
	const uint8_t *spec = header + TCG_PCR_EVENT_HEADER;
	if (!stub_memeq(spec, specid_sig, sizeof(specid_sig)))
		return 0;
	// signature, platform class, version bytes and uintn size precede the count.
	uint32_t nr_algs = rd32(spec + 24);
	if (!nr_algs)
		return 0;
	const uint8_t *algs = spec + 28;

	uint32_t count = rd32(ev + 8);
	if (count != nr_algs)
		return 0;
	const uint8_t *p = ev + 12;
	for (uint32_t i = 0; i < count; i++) {
		uint16_t alg = rd16(p);
		uint32_t j;
		for (j = 0; j < nr_algs; j++)
			if (rd16(algs + 4 * j) == alg)
				break;
		if (j == nr_algs)
			return 0;
		p += 2 + rd16(algs + 4 * j + 2);
	}
	uint32_t event_size = rd32(p);
	if (rd32(ev + 4) == 0 && event_size == 0)
		return 0;
	p += 4 + event_size;
	return uint64_t(p - ev);
}

} // namespace

void copy_tpm_event_log()
{
	const efi_guid_t tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
	const efi_guid_t cc_guid = EFI_CC_MEASUREMENT_PROTOCOL_GUID;
	efi_physical_addr_t log_location = 0, log_last_entry = 0;
	efi_bool_t truncated;
	efi_tcg2_final_events_table_t *final_table = nullptr;
	uint32_t version = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
	efi_status_t status;

	efi_tcg2_protocol_t *tcg2 = static_cast<efi_tcg2_protocol_t *>(efi_locate_protocol(tcg2_guid));
	if (tcg2) {
		status = tcg2->get_event_log(tcg2, version, &log_location, &log_last_entry, &truncated);
		if (status != EFI_SUCCESS || !log_location) {
			version = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
			status = tcg2->get_event_log(tcg2, version, &log_location, &log_last_entry, &truncated);
		} else {
			const efi_guid_t g = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
			final_table = static_cast<efi_tcg2_final_events_table_t *>(lookup_config_table(g));
		}
	} else {
		efi_cc_protocol_t *cc = static_cast<efi_cc_protocol_t *>(efi_locate_protocol(cc_guid));
		if (!cc)
			return;
		status = cc->get_event_log(cc, version, &log_location, &log_last_entry, &truncated);
		const efi_guid_t g = EFI_CC_FINAL_EVENTS_TABLE_GUID;
		final_table = static_cast<efi_tcg2_final_events_table_t *>(lookup_config_table(g));
	}
	if (status != EFI_SUCCESS || !log_location)
		return;

	const uint8_t *log = reinterpret_cast<const uint8_t *>(uintptr_t(log_location));
	const uint8_t *last = reinterpret_cast<const uint8_t *>(uintptr_t(log_last_entry));
	uint64_t log_size = 0;
	if (log_last_entry) {
		uint64_t last_size = version == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
					     ? TCG_PCR_EVENT_HEADER + rd32(last + 28)
					     : tpm2_event_size(last, log);
		log_size = log_last_entry - log_location + last_size;
	}

	vorex_efi_tpm_eventlog *rec;
	status = efi_bs()->allocate_pool(EfiACPIReclaimMemory, sizeof(*rec) + log_size, reinterpret_cast<void **>(&rec));
	if (status != EFI_SUCCESS) {
		efi_err("Unable to allocate memory for event log\n");
		return;
	}

	uint64_t final_size = 0;
	if (final_table && final_table->nr_events) {
		const uint8_t *ev = final_table->events;
		for (uint64_t i = 0; i < final_table->nr_events; i++) {
			uint64_t sz = tpm2_event_size(ev, log);
			if (!sz)
				break;
			final_size += sz;
			ev += sz;
		}
	}

	stub_memzero(rec, sizeof(*rec) + log_size);
	rec->size = uint32_t(log_size);
	rec->final_events_preboot_size = uint32_t(final_size);
	rec->version = uint8_t(version);
	stub_memcpy(rec->log, log, log_size);
	const efi_guid_t log_guid = VOREX_EFI_TPM_LOG_GUID;
	if (efi_bs()->install_configuration_table(&log_guid, rec) != EFI_SUCCESS)
		efi_bs()->free_pool(rec);
}

namespace {

struct efistub_measured_event {
	uint32_t event_size;
	struct {
		uint32_t header_size;
		uint16_t header_version;
		uint32_t pcr_index;
		uint32_t event_type;
	} __attribute__((packed)) header;
	uint32_t tag;
	uint32_t description_size;
	char description[];
} __attribute__((packed));
static_assert(sizeof(efistub_measured_event) == 26);

constexpr uint32_t EV_EVENT_TAG = 6;

} // namespace

efi_status_t measure_into_tpm(uint64_t address, uint64_t size, efistub_event event)
{
	static const char initrd_desc[] = "Vorex initrd";
	static const char options_desc[] = "LOADED_IMAGE::LoadOptions";
	const efi_guid_t tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
	const efi_guid_t cc_guid = EFI_CC_MEASUREMENT_PROTOCOL_GUID;
	const char *desc = event == EFISTUB_EVT_INITRD ? initrd_desc : options_desc;
	uint32_t desc_len = event == EFISTUB_EVT_INITRD ? sizeof(initrd_desc) : sizeof(options_desc);
	uint32_t tag = event == EFISTUB_EVT_INITRD ? 0x8f3b22ec : 0x8f3b22ed;
	uint32_t pcr = 9;
	efi_status_t status;

	efi_tcg2_protocol_t *tcg2 = static_cast<efi_tcg2_protocol_t *>(efi_locate_protocol(tcg2_guid));
	efi_cc_protocol_t *cc = nullptr;
	if (!tcg2) {
		cc = static_cast<efi_cc_protocol_t *>(efi_locate_protocol(cc_guid));
		if (!cc)
			return EFI_UNSUPPORTED;
		uint32_t mr;
		status = cc->map_pcr_to_mr_index(cc, pcr, &mr);
		if (status != EFI_SUCCESS) {
			efi_warn("Failed to measure data for event %d: 0x%lx\n", int(event), status);
			return status;
		}
		pcr = mr;
	}

	efistub_measured_event *ev;
	uint32_t ev_size = sizeof(*ev) + desc_len;
	status = efi_bs()->allocate_pool(EfiLoaderData, ev_size, reinterpret_cast<void **>(&ev));
	if (status != EFI_SUCCESS)
		goto fail;
	ev->event_size = ev_size;
	ev->header.header_size = sizeof(ev->header);
	ev->header.header_version = 1;
	ev->header.pcr_index = pcr;
	ev->header.event_type = EV_EVENT_TAG;
	ev->tag = tag;
	ev->description_size = desc_len;
	stub_memcpy(ev->description, desc, desc_len);

	status = tcg2 ? tcg2->hash_log_extend_event(tcg2, 0, address, size, ev)
		      : cc->hash_log_extend_event(cc, 0, address, size, ev);
	efi_bs()->free_pool(ev);
	if (status == EFI_SUCCESS)
		return status;
fail:
	efi_warn("Failed to measure data for event %d: 0x%lx\n", int(event), status);
	return status;
}

efi_secureboot_mode query_secure_boot()
{
	static const efi_char16_t secure_boot[] = u"SecureBoot";
	static const efi_char16_t setup_mode[] = u"SetupMode";
	static const efi_char16_t moksb_state[] = u"MokSBStateRT";
	const efi_guid_t global = EFI_GLOBAL_VARIABLE_GUID;
	const efi_guid_t shim = EFI_SHIM_LOCK_GUID;
	uint8_t sb = 0, setup = 0, moksb = 0;
	uint64_t size = 1;
	uint32_t attr;
	efi_status_t status;

	status = get_var(secure_boot, global, nullptr, &size, &sb);
	if (status == EFI_NOT_FOUND)
		return efi_secureboot_mode_disabled;
	if (status != EFI_SUCCESS)
		goto unknown;
	size = 1;
	status = get_var(setup_mode, global, nullptr, &size, &setup);
	if (status != EFI_SUCCESS)
		goto unknown;
	if (sb == 0 || setup == 1)
		return efi_secureboot_mode_disabled;

	size = 1;
	status = get_var(moksb_state, shim, &attr, &size, &moksb);
	if (status == EFI_SUCCESS && !(attr & EFI_VARIABLE_NON_VOLATILE) && moksb == 1)
		return efi_secureboot_mode_disabled;

	efi_info("UEFI Secure Boot is enabled.\n");
	return efi_secureboot_mode_enabled;

unknown:
	efi_err("Could not determine UEFI Secure Boot status.\n");
	return efi_secureboot_mode_unknown;
}

void request_memory_overwrite()
{
	static const efi_char16_t mor[] = u"MemoryOverwriteRequestControl";
	const efi_guid_t guid = MEMORY_ONLY_RESET_CONTROL_GUID;
	uint64_t size = 0;
	uint8_t val = 1;

	if (get_var(mor, guid, nullptr, &size, nullptr) == EFI_NOT_FOUND)
		return;
	set_var(mor, guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
		sizeof(val), &val);
}

void save_pci_option_roms(struct boot_params *bp)
{
	const efi_guid_t pci_guid = EFI_PCI_IO_PROTOCOL_GUID;
	efi_handle_t *handles;
	uint64_t count;

	if (efi_bs()->locate_handle_buffer(EFI_LOCATE_BY_PROTOCOL, &pci_guid, nullptr, &count, &handles) != EFI_SUCCESS)
		return;

	for (uint64_t i = 0; i < count; i++) {
		efi_pci_io_protocol_t *pci;
		struct pci_setup_rom *rom;
		uint64_t seg, bus, dev, fn;

		if (efi_bs()->handle_protocol(handles[i], &pci_guid, reinterpret_cast<void **>(&pci)) != EFI_SUCCESS)
			continue;
		if (!pci->romimage || pci->romsize < 1 || pci->romsize > 16 * 1024 * 1024)
			continue;

		uint64_t total = sizeof(*rom) + pci->romsize;
		if (efi_bs()->allocate_pool(EfiLoaderData, total, reinterpret_cast<void **>(&rom)) != EFI_SUCCESS) {
			efi_err("Failed to allocate memory for 'rom'\n");
			continue;
		}
		stub_memzero(rom, sizeof(*rom));
		rom->type = SETUP_PCI;
		rom->len = uint32_t(total - sizeof(struct setup_data));
		rom->pcilen = pci->romsize;

		if (pci->pci.read(pci, EfiPciIoWidthUint16, 0, 1, &rom->vendor) != EFI_SUCCESS) {
			efi_err("Failed to read rom->vendor\n");
			goto free_rom;
		}
		if (pci->pci.read(pci, EfiPciIoWidthUint16, 2, 1, &rom->devid) != EFI_SUCCESS) {
			efi_err("Failed to read rom->devid\n");
			goto free_rom;
		}
		if (pci->get_location(pci, &seg, &bus, &dev, &fn) != EFI_SUCCESS)
			goto free_rom;
		rom->segment = seg;
		rom->bus = bus;
		rom->device = dev;
		rom->function = fn;
		stub_memcpy(rom->romdata, pci->romimage, pci->romsize);
		setup_data_append(bp, reinterpret_cast<struct setup_data *>(rom));
		continue;
free_rom:
		efi_bs()->free_pool(rom);
	}
	efi_bs()->free_pool(handles);
}

void disable_bridge_bus_mastering()
{
	const efi_guid_t pci_guid = EFI_PCI_IO_PROTOCOL_GUID;
	efi_handle_t *handles;
	uint64_t count;

	if (efi_bs()->locate_handle_buffer(EFI_LOCATE_BY_PROTOCOL, &pci_guid, nullptr, &count, &handles) != EFI_SUCCESS) {
		efi_err("Failed to locate PCI I/O handles\n");
		return;
	}

	// Detach drivers from everything behind a bridge, except display devices.
	for (uint64_t i = 0; i < count; i++) {
		efi_pci_io_protocol_t *pci;
		uint64_t seg, bus, dev, fn;
		uint16_t cls;

		if (efi_bs()->handle_protocol(handles[i], &pci_guid, reinterpret_cast<void **>(&pci)) != EFI_SUCCESS)
			continue;
		if (pci->get_location(pci, &seg, &bus, &dev, &fn) != EFI_SUCCESS || bus == 0)
			continue;
		if (pci->pci.read(pci, EfiPciIoWidthUint16, 0x0a, 1, &cls) != EFI_SUCCESS || cls == 0x0300)
			continue;
		efi_bs()->disconnect_controller(handles[i], nullptr, nullptr);
	}

	for (uint64_t i = 0; i < count; i++) {
		efi_pci_io_protocol_t *pci;
		uint16_t cls, command;

		if (efi_bs()->handle_protocol(handles[i], &pci_guid, reinterpret_cast<void **>(&pci)) != EFI_SUCCESS)
			continue;
		if (pci->pci.read(pci, EfiPciIoWidthUint16, 0x0a, 1, &cls) != EFI_SUCCESS || cls != 0x0604)
			continue;
		if (pci->pci.read(pci, EfiPciIoWidthUint16, 0x04, 1, &command) != EFI_SUCCESS || !(command & 0x4))
			continue;
		command &= uint16_t(~0x4);
		if (pci->pci.write(pci, EfiPciIoWidthUint16, 0x04, 1, &command) != EFI_SUCCESS)
			efi_err("Failed to disable PCI busmastering\n");
	}
	efi_bs()->free_pool(handles);
}

void save_apple_properties(struct boot_params *bp)
{
	const efi_guid_t guid = APPLE_PROPERTIES_PROTOCOL_GUID;
	apple_properties_protocol_t *p = static_cast<apple_properties_protocol_t *>(efi_locate_protocol(guid));
	struct setup_data *sd;
	uint32_t size = 0;
	efi_status_t status;

	if (!p)
		return;
	if (p->version != 0x10000) {
		efi_err("Unsupported properties proto version\n");
		return;
	}
	p->get_all(p, nullptr, &size);
	if (!size)
		return;
	do {
		status = efi_bs()->allocate_pool(EfiLoaderData, uint64_t(size) + sizeof(*sd), reinterpret_cast<void **>(&sd));
		if (status != EFI_SUCCESS) {
			efi_err("Failed to allocate memory for 'properties'\n");
			return;
		}
		status = p->get_all(p, sd->data, &size);
		if (status == EFI_BUFFER_TOO_SMALL)
			efi_bs()->free_pool(sd);
	} while (status == EFI_BUFFER_TOO_SMALL);
	if (status != EFI_SUCCESS) {
		efi_bs()->free_pool(sd);
		return;
	}
	sd->type = SETUP_APPLE_PROPERTIES;
	sd->len = size;
	setup_data_append(bp, sd);
}

const efi_smbios_record_t *find_smbios_record(uint8_t type)
{
	const efi_guid_t guid = EFI_SMBIOS_PROTOCOL_GUID;
	efi_smbios_protocol_t *smbios = static_cast<efi_smbios_protocol_t *>(efi_locate_protocol(guid));
	efi_smbios_record_t *record;
	uint16_t handle = 0xfffe;

	if (!smbios || smbios->get_next(smbios, &handle, &type, &record, nullptr) != EFI_SUCCESS)
		return nullptr;
	return record;
}

const char *smbios_string(const efi_smbios_record_t *record, uint8_t offset)
{
	const uint8_t *r = reinterpret_cast<const uint8_t *>(record);
	const char *str = reinterpret_cast<const char *>(r + record->length);
	uint8_t n = r[offset];

	for (int i = 1; i < n; i++) {
		if (!*str)
			return nullptr;
		str += stub_strlen(str) + 1;
	}
	return *str ? str : nullptr;
}

void apple_set_os()
{
	static const char models[][16] = {"MacBookPro11,3", "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3",
					  "MacBookPro15,1", "MacBookPro15,3", "MacBookPro16,1", "MacBookPro16,4"};
	const efi_smbios_record_t *record = find_smbios_record(1);
	if (!record)
		return;
	const char *product = smbios_string(record, 5);
	if (!product)
		return;
	bool match = false;
	for (const auto &m : models)
		match |= stub_streq(product, m);
	if (!match)
		return;

	const efi_guid_t guid = APPLE_SET_OS_PROTOCOL_GUID;
	apple_set_os_protocol_t *set_os = static_cast<apple_set_os_protocol_t *>(efi_locate_protocol(guid));
	if (!set_os)
		return;
	if (set_os->version >= 2 && set_os->set_os_vendor("Apple Inc.") != EFI_SUCCESS)
		efi_err("Failed to set OS vendor via apple_set_os\n");
	if (set_os->version > 0 && set_os->set_os_version("Mac OS X 10.9") != EFI_SUCCESS)
		efi_err("Failed to set OS version via apple_set_os\n");
}

efi_status_t make_range_executable(uint64_t start, uint64_t size)
{
	uint64_t rstart = start & ~(EFI_PAGE_SIZE - 1);
	uint64_t rend = (start + size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
	efi_status_t status;

	if (efistub.efi_memory_attribute) {
		efi_memory_attribute_protocol_t *ma = efistub.efi_memory_attribute;
		status = ma->set_memory_attributes(ma, rstart, rend - rstart, EFI_MEMORY_RO);
		if (status != EFI_SUCCESS) {
			efi_warn("Failed to set EFI_MEMORY_RO attribute\n");
			return status;
		}
		status = ma->clear_memory_attributes(ma, rstart, rend - rstart, EFI_MEMORY_XP);
		if (status != EFI_SUCCESS)
			efi_warn("Failed to clear EFI_MEMORY_XP attribute\n");
		return status;
	}
	if (!efistub.efi_dxe_services)
		return EFI_SUCCESS;

	efi_dxe_services_table_t *dxe = efistub.efi_dxe_services;
	for (uint64_t addr = rstart; addr < rend;) {
		efi_gcd_memory_space_desc_t desc;
		if (dxe->get_memory_space_descriptor(addr, &desc) != EFI_SUCCESS)
			break;
		uint64_t next = desc.base_address + desc.length;
		if (next <= addr)
			break;
		if ((desc.gcd_memory_type == EfiGcdMemoryTypeSystemMemory ||
		     desc.gcd_memory_type == EfiGcdMemoryTypeMoreReliable) &&
		    (desc.attributes & (EFI_MEMORY_RO | EFI_MEMORY_XP))) {
			uint64_t s = desc.base_address > rstart ? desc.base_address : rstart;
			uint64_t e = next < rend ? next : rend;
			status = dxe->set_memory_space_attributes(s, e - s, EFI_MEMORY_WB);
			if (status != EFI_SUCCESS) {
				efi_warn("Unable to unprotect memory range [%08lx,%08lx]: %lx\n", s, e, status);
				break;
			}
		}
		addr = next;
	}
	return EFI_SUCCESS;
}
