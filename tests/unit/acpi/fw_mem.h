// Firmware memory for the ACPI host tests: physical ranges backed by host
// pages, each ending at an inaccessible guard page so that a read past a
// table's end faults; table images (fixtures dumped from Vorex boots under
// QEMU, or crafted ones); boot-time mappings that must all be given back;
// and the kernel log as a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vorex/types.h>

namespace fw {

// Places bytes at a physical address; the range must not overlap another.
void put(u64 phys, const std::vector<u8> &bytes);
// A zero-filled range, written later through host().
void put_zero(u64 phys, u64 len);
// The host address of a physical byte (which must be placed).
u8 *host(u64 phys);
// Drops every range and the mapping records.
void reset();
// Mappings not given back.
int live_maps();
// Mappings made so far.
int total_maps();

// The fixture file at path: its chunks placed; the root pointer it names.
u64 load_fixture(const std::string &path);

// A table: header (signature, revision, OEM IDs) + body, length and checksum set.
std::vector<u8> table(const char *sig, u8 revision, const std::vector<u8> &body);
// Sets the checksum byte of a table image again after an edit.
void fix_checksum(std::vector<u8> &t);
// Root pointer: revision 0 (RSDT only) or 2 (both).
std::vector<u8> rsdp(u8 revision, u32 rsdt, u64 xsdt);
// Root tables listing the addresses.
std::vector<u8> rsdt(const std::vector<u32> &addrs);
std::vector<u8> xsdt(const std::vector<u64> &addrs);

// Little-endian appenders for table bodies.
void le(std::vector<u8> &v, u64 x, int bytes);

} // namespace fw

// The kernel log since the last clear.
extern std::string klog;
int klog_count(const std::string &needle);

// Runs the early boot keys of the test binary (its ".init.setup" records)
// named key on val, as the early pass would; the last handler's result, or
// -1000 when no key has that name.
int run_early_param(const char *key, const char *val);
