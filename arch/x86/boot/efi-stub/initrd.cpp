// The initial RAM disk: from a boot loader's LoadFile2 provider on the
// RAM-disk device path, or from the files named by "initrd=" options.
#include "efistub.h"

namespace {

struct initrd_device_path {
	efi_device_path_protocol_t vendor;
	efi_guid_t guid;
	efi_device_path_protocol_t end;
} __attribute__((packed));
static_assert(sizeof(initrd_device_path) == 24);

const initrd_device_path initrd_dev_path = {
	{EFI_DEV_MEDIA, EFI_DEV_MEDIA_VENDOR, 20},
	VOREX_EFI_INITRD_MEDIA_GUID,
	{EFI_DEV_END_PATH, EFI_DEV_END_ENTIRE, 4},
};

constexpr unsigned FILE_NAME_UNITS = 256;
constexpr uint64_t FILE_CHUNK = 0x100000;

efi_status_t load_initrd_from_device_path(uint64_t hard_limit, uint64_t *load_addr, uint64_t *load_size)
{
	efi_boot_services_t *bs = efi_bs();
	const efi_guid_t lf2_guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
	efi_device_path_protocol_t *dp =
		const_cast<efi_device_path_protocol_t *>(&initrd_dev_path.vendor);
	efi_load_file2_protocol_t *lf2;
	efi_handle_t handle;
	efi_status_t status;
	uint64_t size = 0, addr;

	status = bs->locate_device_path(&lf2_guid, &dp, &handle);
	if (status != EFI_SUCCESS)
		return status;
	status = bs->handle_protocol(handle, &lf2_guid, reinterpret_cast<void **>(&lf2));
	if (status != EFI_SUCCESS)
		return status;

	status = lf2->load_file(lf2, dp, 0, &size, nullptr);
	if (status != EFI_BUFFER_TOO_SMALL)
		return EFI_LOAD_ERROR;
	status = efi_alloc_below(size, &addr, hard_limit);
	if (status != EFI_SUCCESS)
		return status;
	// A failing call may report another size: free what was allocated.
	uint64_t alloc_size = size;
	status = lf2->load_file(lf2, dp, 0, &size, reinterpret_cast<void *>(uintptr_t(addr)));
	if (status != EFI_SUCCESS) {
		efi_free_pages_range(alloc_size, addr);
		return EFI_LOAD_ERROR;
	}
	*load_addr = addr;
	*load_size = size;
	return EFI_SUCCESS;
}

// Opens the volume holding the file named by a full device-path text;
// on success the name is replaced by the path inside the volume.
efi_status_t open_volume_by_device_path(efi_char16_t *name, efi_file_protocol_t **volume)
{
	efi_boot_services_t *bs = efi_bs();
	const efi_guid_t text_guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
	const efi_guid_t fs_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
	efi_device_path_from_text_protocol_t *text;
	efi_simple_file_system_protocol_t *fs;
	efi_handle_t handle;
	efi_status_t status;

	text = static_cast<efi_device_path_from_text_protocol_t *>(efi_locate_protocol(text_guid));
	if (!text)
		return EFI_UNSUPPORTED;
	efi_device_path_protocol_t *dp = text->convert_text_to_device_path(name);
	if (!dp)
		return EFI_UNSUPPORTED;
	status = bs->locate_device_path(&fs_guid, &dp, &handle);
	if (status != EFI_SUCCESS)
		return status;

	if (dp->type != EFI_DEV_MEDIA || dp->sub_type != EFI_DEV_MEDIA_FILE_PATH) {
		efi_warn("Unexpected device path node type: (%x, %x)\n", dp->type, dp->sub_type);
		return EFI_LOAD_ERROR;
	}
	uint32_t len = dp->length >= 4 ? dp->length - 4u : 0;
	if (len > FILE_NAME_UNITS * 2)
		len = FILE_NAME_UNITS * 2;
	stub_memcpy(name, reinterpret_cast<uint8_t *>(dp) + 4, len);
	name[len / 2 < FILE_NAME_UNITS ? len / 2 : FILE_NAME_UNITS - 1] = 0;

	status = bs->handle_protocol(handle, &fs_guid, reinterpret_cast<void **>(&fs));
	if (status == EFI_SUCCESS)
		status = fs->open_volume(fs, volume);
	if (status != EFI_SUCCESS)
		efi_err("Failed to open volume\n");
	return status;
}

efi_status_t open_volume(efi_loaded_image_t *image, efi_char16_t *name, efi_file_protocol_t **volume)
{
	efi_status_t status = open_volume_by_device_path(name, volume);
	if (status != EFI_UNSUPPORTED && status != EFI_NOT_FOUND)
		return status;

	const efi_guid_t fs_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
	efi_simple_file_system_protocol_t *fs;
	status = efi_bs()->handle_protocol(image->device_handle, &fs_guid, reinterpret_cast<void **>(&fs));
	if (status != EFI_SUCCESS) {
		efi_err("Failed to handle fs_proto\n");
		return status;
	}
	status = fs->open_volume(fs, volume);
	if (status != EFI_SUCCESS)
		efi_err("Failed to open volume\n");
	return status;
}

} // namespace

efi_status_t load_files_from_option(efi_loaded_image_t *image, uint64_t preferred_limit, uint64_t hard_limit,
				    uint64_t *load_addr, uint64_t *load_size)
{
	static const efi_char16_t option[] = u"initrd=";
	constexpr uint32_t option_units = 7;
	const void *raw = image->load_options;
	uint32_t raw_size = image->load_options_size;
	uint64_t chunk = stub_opts.no_chunk ? ~0ull : FILE_CHUNK;
	uint64_t alloc_addr = 0, alloc_size = 0, total = 0;
	efi_status_t status = EFI_SUCCESS;

	efi_apply_loadoptions_quirk(&raw, &raw_size);
	const efi_char16_t *opts = static_cast<const efi_char16_t *>(raw);
	uint32_t n = opts ? raw_size / 2 : 0;
	if (!n)
		return EFI_NOT_READY;

	for (uint32_t pos = 0; pos + option_units < n;) {
		if (!stub_memeq(opts + pos, option, option_units * sizeof(efi_char16_t))) {
			pos++;
			continue;
		}
		pos += option_units;
		while (pos < n && (opts[pos] == u'/' || opts[pos] == u'\\'))
			pos++;

		efi_char16_t name[FILE_NAME_UNITS];
		unsigned len = 0;
		while (pos < n && len < FILE_NAME_UNITS - 1 && opts[pos] && opts[pos] != u'\n' && opts[pos] != u' ')
			name[len++] = opts[pos++];
		name[len] = 0;

		efi_file_protocol_t *volume, *file;
		status = open_volume(image, name, &volume);
		if (status != EFI_SUCCESS)
			goto err_free;

		for (efi_char16_t *p = name; *p; p++)
			if (*p == u'/')
				*p = u'\\';
		status = volume->open(volume, &file, name, EFI_FILE_MODE_READ, 0);
		if (status != EFI_SUCCESS) {
			efi_err("Failed to open file: %ls\n", name);
			goto err_close_volume;
		}

		{
			alignas(8) uint8_t info_buf[592];
			uint64_t info_size = sizeof(info_buf);
			const efi_guid_t info_guid = EFI_FILE_INFO_ID;
			status = file->get_info(file, &info_guid, &info_size, info_buf);
			if (status != EFI_SUCCESS) {
				efi_err("Failed to get file info\n");
				goto err_close_file;
			}
			uint64_t size = reinterpret_cast<efi_file_info_t *>(info_buf)->file_size;

			uint64_t new_total = total + size;
			if (((new_total + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT) >
			    ((alloc_size + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT)) {
				uint64_t addr;
				status = EFI_OUT_OF_RESOURCES;
				if (preferred_limit < hard_limit)
					status = efi_alloc_below(new_total, &addr, preferred_limit);
				if (status == EFI_OUT_OF_RESOURCES)
					status = efi_alloc_below(new_total, &addr, hard_limit);
				if (status != EFI_SUCCESS) {
					efi_err("Failed to allocate memory for files\n");
					goto err_close_file;
				}
				if (total)
					stub_memcpy(reinterpret_cast<void *>(uintptr_t(addr)),
						    reinterpret_cast<void *>(uintptr_t(alloc_addr)), total);
				efi_free_pages_range(alloc_size, alloc_addr);
				alloc_addr = addr;
				alloc_size = new_total;
			}

			uint8_t *dst = reinterpret_cast<uint8_t *>(uintptr_t(alloc_addr)) + total;
			uint64_t left = size;
			while (left) {
				uint64_t piece = left < chunk ? left : chunk;
				status = file->read(file, &piece, dst);
				if (status != EFI_SUCCESS) {
					efi_err("Failed to read file\n");
					goto err_close_file;
				}
				if (!piece)
					break;
				dst += piece;
				left -= piece;
			}
			total += size - left;
		}
		file->close(file);
		volume->close(volume);
		continue;

err_close_file:
		file->close(file);
err_close_volume:
		volume->close(volume);
		goto err_free;
	}

	if (!total) {
		efi_free_pages_range(alloc_size, alloc_addr);
		return EFI_NOT_READY;
	}
	*load_addr = alloc_addr;
	*load_size = total;
	return EFI_SUCCESS;

err_free:
	efi_free_pages_range(alloc_size, alloc_addr);
	return status;
}

efi_status_t load_ram_disk(efi_loaded_image_t *image, uint64_t preferred_limit, uint64_t hard_limit,
			   vorex_efi_initrd **record)
{
	uint64_t addr = 0, size = 0;
	efi_status_t status;

	*record = nullptr;
	if (stub_opts.skip_initrd)
		return EFI_SUCCESS;

	status = load_initrd_from_device_path(hard_limit, &addr, &size);
	if (status == EFI_SUCCESS) {
		efi_info("Loaded initrd from VOREX_EFI_INITRD_MEDIA_GUID device path\n");
	} else if (status == EFI_NOT_FOUND) {
		if (!image)
			return EFI_SUCCESS;
		status = load_files_from_option(image, preferred_limit, hard_limit, &addr, &size);
		if (status == EFI_UNSUPPORTED || status == EFI_NOT_READY)
			return EFI_SUCCESS;
		if (status == EFI_SUCCESS)
			efi_info("Loaded initrd from command line option\n");
	}
	if (status != EFI_SUCCESS) {
		efi_err("Failed to load initrd: 0x%lx\n", status);
		return status;
	}

	if (size > 0 && measure_into_tpm(addr, size, EFISTUB_EVT_INITRD) == EFI_SUCCESS)
		efi_info("Measured initrd data into PCR 9\n");

	vorex_efi_initrd *rec;
	status = efi_bs()->allocate_pool(EfiLoaderData, sizeof(*rec), reinterpret_cast<void **>(&rec));
	if (status == EFI_SUCCESS) {
		rec->base = addr;
		rec->size = size;
		const efi_guid_t guid = VOREX_EFI_INITRD_MEDIA_GUID;
		status = efi_bs()->install_configuration_table(&guid, rec);
		if (status != EFI_SUCCESS)
			efi_bs()->free_pool(rec);
	}
	if (status != EFI_SUCCESS) {
		efi_free_pages_range(size, addr);
		efi_err("Failed to load initrd: 0x%lx\n", status);
		return status;
	}
	*record = rec;
	return EFI_SUCCESS;
}

efi_status_t wait_for_key_or_timeout(uint64_t usec, efi_input_key_t *key)
{
	efi_simple_text_input_protocol_t *in = efistub.stub_system_table->con_in;
	efi_boot_services_t *bs = efi_bs();
	efi_event_t events[2], timer;
	uint64_t index;
	efi_status_t status;

	if (!in)
		return EFI_UNSUPPORTED;
	events[0] = in->wait_for_key;

	status = bs->create_event(EFI_EVT_TIMER, 0, nullptr, nullptr, &timer);
	if (status != EFI_SUCCESS)
		return status;
	status = bs->set_timer(timer, EFI_TIMER_RELATIVE, usec * 10);
	if (status != EFI_SUCCESS)
		goto out;
	events[1] = timer;
	status = bs->wait_for_event(2, events, &index);
	if (status == EFI_SUCCESS)
		status = index == 0 ? in->read_keystroke(in, key) : EFI_TIMEOUT;
out:
	bs->close_event(timer);
	return status;
}
