/*
 * The "%p" family: the pointer itself (hashed, raw or restricted) or a
 * rendering of the object it points at. Every printer checks the pointer
 * before reading through it and prints an error text instead of faulting.
 */
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/ctype.h>
#include <vorex/hex.h>
#include <vorex/err.h>
#include <vorex/bug.h>
#include <vorex/printk.h>
#include <vorex/siphash.h>
#include <vorex/errname.h>
#include <vorex/string_helpers.h>
#include <vorex/kallsyms.h>
#include <vorex/ioport.h>
#include <vorex/range.h>
#include <vorex/dcache.h>
#include <vorex/fs.h>
#include <vorex/rtc.h>
#include <vorex/time.h>
#include <vorex/clk.h>
#include <vorex/blkdev.h>
#include <vorex/fwnode.h>
#include <vorex/rcupdate.h>
#include <vorex/init.h>
#include "vsprintf_internal.h"

bool no_hash_pointers;
int kptr_restrict;
siphash_key_t pointer_hash_key;
bool pointer_hash_key_ready;

static int debug_boot_weak_hash;

enum hash_pointers_policy {
	HASH_PTR_AUTO = 0,
	HASH_PTR_ALWAYS = 1,
	HASH_PTR_NEVER = 2,
};
static int hash_pointers_mode = HASH_PTR_AUTO;

static bool warned_rust;

static constexpr struct printf_spec default_str_spec = {0, 10, -1, -1};
static constexpr struct printf_spec default_flag_spec = {NUM_PREFIX | NUM_LOWERCASE, 16, -1, 0};
static constexpr struct printf_spec default_dec_spec = {0, 10, -1, 0};
static constexpr struct printf_spec default_dec02_spec = {NUM_ZEROFILL, 10, -1, 2};
static constexpr struct printf_spec default_dec04_spec = {NUM_ZEROFILL, 10, -1, 4};

/* "%px": lowercase hex, 16 zero-filled digits unless a width was given. */
static char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= NUM_LOWERCASE;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= NUM_ZEROFILL;
	}
	return number(buf, end, reinterpret_cast<unsigned long>(ptr), spec);
}

/* Low 32 bits of the keyed hash; -EBUSY until the key is in place. */
static int __ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (!READ_ONCE(pointer_hash_key_ready))
		return -EBUSY;
	barrier(); /* read the key only after seeing the flag */
	*hashval_out = static_cast<u32>(siphash_1u64(reinterpret_cast<unsigned long>(ptr),
						     &pointer_hash_key));
	return 0;
}

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	return __ptr_to_hashval(ptr, hashval_out);
}

static char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *str = sizeof(ptr) == 8 ? "(____ptrval____)" : "(ptrval)";
	unsigned long hashval;
	int ret;

	/* NULL and error values say nothing about the layout: print them as they are. */
	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);

	if (unlikely(debug_boot_weak_hash)) {
		hashval = (reinterpret_cast<unsigned long>(ptr) * 0x61c8864680b583ebUL) >> 32;
		return pointer_string(buf, end, reinterpret_cast<const void *>(hashval), spec);
	}

	ret = __ptr_to_hashval(ptr, &hashval);
	if (ret) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, str, spec);
	}
	return pointer_string(buf, end, reinterpret_cast<const void *>(hashval), spec);
}

static char *default_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

static char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1:
		/* No task credentials to judge by in interrupt context. */
		if (kptr_in_irq_context()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		if (!kptr_may_see_raw())
			ptr = nullptr;
		break;
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

static char *err_ptr(char *buf, char *end, void *ptr, struct printf_spec spec)
{
	int err = PTR_ERR(ptr);
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);

	/* No name: the number, as "%d" would print it. */
	spec.flags |= NUM_SIGNED;
	spec.base = 10;
	return number(buf, end, static_cast<long long>(err), spec);
}

static char *symbol_string(char *buf, char *end, void *ptr, struct printf_spec spec,
			   const char *fmt)
{
	unsigned long value = reinterpret_cast<unsigned long>(ptr);
	char sym[KSYM_SYMBOL_LEN];

	if (fmt[0] == 'B' && fmt[1] == 'b')
		sprint_backtrace_build_id(sym, value);
	else if (fmt[0] == 'B')
		sprint_backtrace(sym, value);
	else if (fmt[0] != 's' && (fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b')))
		sprint_symbol_build_id(sym, value);
	else if (fmt[0] != 's')
		sprint_symbol(sym, value);
	else
		sprint_symbol_no_offset(sym, value);

	return string_nocheck(buf, end, sym, spec);
}

static constexpr struct printf_spec io_spec = {NUM_PREFIX | NUM_LOWERCASE | NUM_ZEROFILL, 16, -1, 6};
static constexpr struct printf_spec mem_spec = {NUM_PREFIX | NUM_LOWERCASE | NUM_ZEROFILL, 16, -1, 10};
static constexpr struct printf_spec bus_spec = {NUM_LOWERCASE | NUM_ZEROFILL, 16, -1, 2};
static constexpr struct printf_spec str_spec = {NUM_LEFT, 10, 10, -1};
static constexpr struct printf_spec range_bound_spec = {NUM_PREFIX | NUM_LOWERCASE | NUM_ZEROFILL, 16, -1, 18};

static char *resource_string(char *buf, char *end, const struct resource *res,
			     struct printf_spec spec, const char *fmt)
{
	/* Longest: "[??? 0x<16>-0x<16> flags 0x<16>]" */
	char sym[96];
	char *p = sym, *pend = sym + sizeof(sym) - 2;
	bool decode = (fmt[0] == 'R');
	const struct printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;

	*p++ = '[';
	if (res->flags & IORESOURCE_IO) {
		p = string_nocheck(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		p = string_nocheck(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		p = string_nocheck(p, pend, "irq ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		p = string_nocheck(p, pend, "dma ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		p = string_nocheck(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		p = string_nocheck(p, pend, "size ", str_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			p = put_char(p, pend, '-');
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string_nocheck(p, pend, " 64bit", str_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string_nocheck(p, pend, " pref", str_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string_nocheck(p, pend, " window", str_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string_nocheck(p, pend, " disabled", str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	if (p > pend)
		p = pend;
	*p++ = ']';
	*p = '\0';

	return string_nocheck(buf, end, sym, spec);
}

static char *range_string(char *buf, char *end, const struct range *range,
			  struct printf_spec spec, const char *fmt)
{
	char sym[sizeof("[range 0x0123456789abcdef-0x0123456789abcdef]")];
	char *p = sym, *pend = sym + sizeof(sym) - 1;

	if (check_pointer(&buf, end, range, spec))
		return buf;

	p = string_nocheck(p, pend, "[range ", default_str_spec);
	p = number(p, pend, range->start, range_bound_spec);
	if (range->start != range->end) {
		p = put_char(p, pend, '-');
		p = number(p, pend, range->end, range_bound_spec);
	}
	p = put_char(p, pend, ']');
	*p = '\0';

	return string_nocheck(buf, end, sym, spec);
}

static char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			const char *fmt)
{
	int i, len = 1; /* no width: one byte */
	char separator;

	if (spec.field_width == 0)
		return buf;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C':
		separator = ':';
		break;
	case 'D':
		separator = '-';
		break;
	case 'N':
		separator = 0;
		break;
	default:
		separator = ' ';
		break;
	}

	if (spec.field_width > 0)
		len = spec.field_width < 64 ? spec.field_width : 64;

	for (i = 0; i < len; ++i) {
		buf = put_char(buf, end, hex_asc_hi(addr[i]));
		buf = put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

static inline bool bitmap_bit(const unsigned long *bitmap, int nr)
{
	return (bitmap[nr / 64] >> (nr % 64)) & 1;
}

static char *bitmap_string(char *buf, char *end, const unsigned long *bitmap,
			   struct printf_spec spec, const char *fmt)
{
	const int CHUNKSZ = 32;
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	int i, chunksz;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	/* Chunks of 32 bits from the top; the first one only as wide as needed. */
	spec.flags = NUM_LOWERCASE | NUM_ZEROFILL;
	spec.base = 16;
	spec.precision = -1;

	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	i = ((nr_bits + CHUNKSZ - 1) & ~(CHUNKSZ - 1)) - CHUNKSZ;
	for (; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask, val;
		int word, bit;

		chunkmask = chunksz == 32 ? 0xffffffffU : ((1U << chunksz) - 1);
		word = i / 64;
		bit = i % 64;
		val = (bitmap[word] >> bit) & chunkmask;

		if (!first)
			buf = put_char(buf, end, ',');
		first = false;

		spec.field_width = (chunksz + 3) / 4;
		buf = number(buf, end, val, spec);

		chunksz = CHUNKSZ;
	}
	return buf;
}

static char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap,
				struct printf_spec spec, const char *fmt)
{
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	bool first = true;
	int rbot = 0;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	while (rbot < nr_bits) {
		int rtop;

		if (!bitmap_bit(bitmap, rbot)) {
			rbot++;
			continue;
		}
		rtop = rbot + 1;
		while (rtop < nr_bits && bitmap_bit(bitmap, rtop))
			rtop++;

		if (!first)
			buf = put_char(buf, end, ',');
		first = false;

		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop != rbot + 1) {
			buf = put_char(buf, end, '-');
			buf = number(buf, end, rtop - 1, default_dec_spec);
		}
		rbot = rtop;
	}
	return buf;
}

static char *mac_address_string(char *buf, char *end, const u8 *addr,
				struct printf_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	int i;
	char separator;
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		fallthrough;
	default:
		separator = ':';
		break;
	}

	for (i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';

	return string_nocheck(buf, end, mac_addr, spec);
}

/* Dotted quad; "i" pads to three digits, "h"/"l" read the bytes in reverse. */
static char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	int i;
	bool leading_zeros = (fmt[0] == 'i');
	int index, step;

	switch (fmt[2]) {
	case 'h':
	case 'l':
		index = 3;
		step = -1;
		break;
	default:
		index = 0;
		step = 1;
		break;
	}
	for (i = 0; i < 4; i++) {
		char temp[4] __aligned(2);
		int digits = put_dec(temp, addr[index]) - temp;

		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

static inline u16 ip6_group(const u8 *addr, int i)
{
	return static_cast<u16>(addr[2 * i] << 8 | addr[2 * i + 1]);
}

static char *ip6_compressed_string(char *p, const u8 *addr)
{
	int i, j, range;
	unsigned char zerolength[8] = {};
	int longest = 1;
	int colonpos = -1;
	bool needcolon = false;
	static constexpr u8 isatap0[4] = {0x00, 0x00, 0x5e, 0xfe};
	static constexpr u8 isatap1[4] = {0x02, 0x00, 0x5e, 0xfe};
	bool v4mapped = true;
	bool use_ipv4;

	for (i = 0; i < 10; i++)
		if (addr[i])
			v4mapped = false;
	if (addr[10] != 0xff || addr[11] != 0xff)
		v4mapped = false;
	use_ipv4 = v4mapped || !__builtin_memcmp(addr + 8, isatap0, 4) ||
		   !__builtin_memcmp(addr + 8, isatap1, 4);

	range = use_ipv4 ? 6 : 8;

	/* The longest run of zero groups (the first on ties) becomes "::". */
	for (i = 0; i < range; i++) {
		for (j = i; j < range; j++) {
			if (ip6_group(addr, j) != 0)
				break;
			zerolength[i]++;
		}
	}
	for (i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}

	for (i = 0; i < range; i++) {
		u16 word;
		u8 hi, lo;

		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon) {
			*p++ = ':';
			needcolon = false;
		}
		/* Group in hex without leading zeros. */
		word = ip6_group(addr, i);
		hi = word >> 8;
		lo = word & 0xff;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

static char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

static char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			     const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);

	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			     const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

/*
 * Socket addresses: the family (host order) at offset 0, the port
 * (network order) at 2; IPv4: the address at 4; IPv6: the flow-info word
 * (network order) at 4, the address at 8 and the scope id at 24.
 */
enum : u16 { SA_FAMILY_INET = 2, SA_FAMILY_INET6 = 10 };

static inline u16 load_be16(const u8 *p) { return static_cast<u16>(p[0] << 8 | p[1]); }

static inline u32 load_be32(const u8 *p)
{
	return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | p[2] << 8 | p[3];
}

static char *ip6_addr_string_sa(char *buf, char *end, const u8 *sa, struct printf_spec spec,
				const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") +
		      sizeof(":12345") + sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr) - 1;
	char fmt6[2] = {fmt[0], '6'};
	int off = 0;
	u32 scope_id;

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'f':
			have_f = true;
			break;
		case 's':
			have_s = true;
			break;
		case 'c':
			have_c = true;
			break;
		}
	}

	if (have_p || have_s || have_f) {
		*p = '[';
		off = 1;
	}

	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(ip6_addr + off, sa + 8);
	else
		p = ip6_string(ip6_addr + off, sa + 8, fmt6);

	if (have_p || have_s || have_f)
		*p++ = ']';

	if (have_p) {
		*p++ = ':';
		p = number(p, pend, load_be16(sa + 2), spec);
	}
	if (have_f) {
		p = put_char(p, pend, '/');
		p = number(p, pend, load_be32(sa + 4) & 0x0fffffff, spec);
	}
	if (have_s) {
		p = put_char(p, pend, '%');
		__builtin_memcpy(&scope_id, sa + 24, 4);
		p = number(p, pend, scope_id, spec);
	}
	if (p > pend)
		p = pend;
	*p = '\0';

	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string_sa(char *buf, char *end, const u8 *sa, struct printf_spec spec,
				const char *fmt)
{
	bool have_p = false;
	char *p, ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *pend = ip4_addr + sizeof(ip4_addr) - 1;
	char fmt4[3] = {fmt[0], '4', 0};

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	p = ip4_string(ip4_addr, sa + 4, fmt4);
	if (have_p) {
		*p++ = ':';
		p = number(p, pend, load_be16(sa + 2), spec);
	}
	if (p > pend)
		p = pend;
	*p = '\0';

	return string_nocheck(buf, end, ip4_addr, spec);
}

static char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec,
			    const char *fmt)
{
	const u8 *addr = static_cast<const u8 *>(ptr);

	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, addr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, addr, spec, fmt);
	case 'S': {
		u16 family;

		__builtin_memcpy(&family, addr, 2);
		switch (family) {
		case SA_FAMILY_INET:
			return ip4_addr_string_sa(buf, end, addr, spec, fmt);
		case SA_FAMILY_INET6:
			return ip6_addr_string_sa(buf, end, addr, spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}

	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

/*
 * Seam: the escaping engine comes with the string helpers, whose object
 * also needs the allocator; until the kernel image links both, the
 * reference stays weak and "%pE" prints an error text instead.
 */
extern int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz,
			     unsigned int flags, const char *only) __attribute__((weak));

static char *escaped_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			    const char *fmt)
{
	bool found = true;
	int count = 1;
	unsigned int flags = 0;
	int len;

	if (spec.field_width == 0)
		return buf; /* nothing to print */

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	do {
		switch (fmt[count++]) {
		case 'a':
			flags |= ESCF_ANY;
			break;
		case 'c':
			flags |= ESCF_SPECIAL;
			break;
		case 'h':
			flags |= ESCF_HEX;
			break;
		case 'n':
			flags |= ESCF_NUL;
			break;
		case 'o':
			flags |= ESCF_OCTAL;
			break;
		case 'p':
			flags |= ESCF_NONPRINT;
			break;
		case 's':
			flags |= ESCF_SPACE;
			break;
		default:
			found = false;
			break;
		}
	} while (found);

	if (!flags)
		flags = ESCF_ANY_NP;

	if (!string_escape_mem)
		return error_string(buf, end, "(%pE?)", spec);

	len = spec.field_width < 0 ? 1 : spec.field_width;

	/* The escaped text goes into the room left; its full length is counted. */
	buf += string_escape_mem(reinterpret_cast<const char *>(addr), len, buf,
				 buf < end ? end - buf : 0, flags, nullptr);
	return buf;
}

static char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			 const char *fmt)
{
	static constexpr u8 be_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	static constexpr u8 le_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = be_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'L':
		uc = true;
		fallthrough;
	case 'l':
		index = le_index;
		break;
	case 'B':
		uc = true;
		break;
	}

	for (int i = 0; i < 16; i++) {
		if (uc)
			p = hex_byte_pack_upper(p, addr[index[i]]);
		else
			p = hex_byte_pack(p, addr[index[i]]);
		switch (i) {
		case 3:
		case 5:
		case 7:
		case 9:
			*p++ = '-';
			break;
		}
	}
	*p = 0;

	return string_nocheck(buf, end, uuid, spec);
}

static char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec,
			 const char *fmt)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F':
		__builtin_memcpy(&num, addr, sizeof(num));
		return special_hex_number(buf, end, num, sizeof(num));
	default:
		return error_string(buf, end, "(%pN?)", spec);
	}
}

static char *fourcc_string(char *buf, char *end, const u32 *fourcc, struct printf_spec spec,
			   const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output, *pend = output + sizeof(output) - 1;
	bool pixel_fmt = false;
	u32 orig, val;

	if (fmt[1] != 'c')
		return error_string(buf, end, "(%p4?)", spec);

	if (check_pointer(&buf, end, fourcc, spec))
		return buf;

	__builtin_memcpy(&orig, fourcc, sizeof(orig));
	switch (fmt[2]) {
	case 'h':
		if (fmt[3] == 'R')
			orig = __builtin_bswap32(orig);
		break;
	case 'l':
		break;
	case 'b':
		orig = __builtin_bswap32(orig);
		break;
	case 'c':
		pixel_fmt = true;
		break;
	default:
		return error_string(buf, end, "(%p4?)", spec);
	}

	val = pixel_fmt ? orig & ~(1U << 31) : orig;
	for (int i = 0; i < 4; i++) {
		/* Pixel formats: least significant byte first; codes: most significant first. */
		unsigned char c = pixel_fmt ? val >> (8 * i) : val >> (8 * (3 - i));

		*p++ = (c >= 0x20 && c < 0x7f) ? c : '.';
	}

	if (pixel_fmt) {
		const char *e = (orig & (1U << 31)) ? " big-endian" : " little-endian";
		while (*e)
			*p++ = *e++;
	}

	*p++ = ' ';
	*p++ = '(';
	p = special_hex_number(p, pend, orig, sizeof(u32));
	p = put_char(p, pend, ')');
	if (p > pend)
		p = pend;
	*p = '\0';

	return string(buf, end, output, spec);
}

static char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec,
			 const char *fmt)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	/* Physical ("p", default) and bus ("d") addresses are both 64 bits here. */
	__builtin_memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

static char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec,
			 const char *fmt)
{
	const char *array[4], *s;
	const struct dentry *p;
	int depth;
	int i, n;

	switch (fmt[1]) {
	case '2':
	case '3':
	case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}

	rcu_read_lock();
	for (i = 0; i < depth; i++, d = p) {
		if (check_pointer(&buf, end, d, spec)) {
			rcu_read_unlock();
			return buf;
		}

		p = READ_ONCE(d->d_parent);
		array[i] = reinterpret_cast<const char *>(READ_ONCE(d->d_name.name));
		if (p == d) {
			/* The root: an empty name unless it is the only one. */
			if (i)
				array[i] = "";
			i++;
			break;
		}
	}
	s = array[--i];
	for (n = 0; n != spec.precision; n++, buf++) {
		char c = *s++;

		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	rcu_read_unlock();
	return widen_string(buf, n, end, spec);
}

static char *file_dentry_name(char *buf, char *end, const struct file *f,
			      struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, f, spec))
		return buf;

	return dentry_name(buf, end, f->f_path.dentry, spec, fmt);
}

static char *date_str(char *buf, char *end, const struct rtc_time *tm, bool r)
{
	int year = tm->tm_year + (r ? 0 : 1900);
	int mon = tm->tm_mon + (r ? 0 : 1);

	buf = number(buf, end, year, default_dec04_spec);
	buf = put_char(buf, end, '-');
	buf = number(buf, end, mon, default_dec02_spec);
	buf = put_char(buf, end, '-');
	return number(buf, end, tm->tm_mday, default_dec02_spec);
}

static char *time_str(char *buf, char *end, const struct rtc_time *tm, bool r)
{
	buf = number(buf, end, tm->tm_hour, default_dec02_spec);
	buf = put_char(buf, end, ':');
	buf = number(buf, end, tm->tm_min, default_dec02_spec);
	buf = put_char(buf, end, ':');
	return number(buf, end, tm->tm_sec, default_dec02_spec);
}

static char *rtc_str(char *buf, char *end, const struct rtc_time *tm, struct printf_spec spec,
		     const char *fmt)
{
	bool have_t = true, have_d = true;
	bool raw = false, iso8601_separator = true;
	bool found = true;
	int count = 2;

	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}

	do {
		switch (fmt[count++]) {
		case 'r':
			raw = true;
			break;
		case 's':
			iso8601_separator = false;
			break;
		default:
			found = false;
			break;
		}
	} while (found);

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		buf = put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm, raw);

	return buf;
}

static char *time64_str(char *buf, char *end, const time64_t time, struct printf_spec spec,
			const char *fmt)
{
	struct rtc_time rtc_time;
	struct tm tm;

	time64_to_tm(time, 0, &tm);

	rtc_time.tm_sec = tm.tm_sec;
	rtc_time.tm_min = tm.tm_min;
	rtc_time.tm_hour = tm.tm_hour;
	rtc_time.tm_mday = tm.tm_mday;
	rtc_time.tm_mon = tm.tm_mon;
	rtc_time.tm_year = tm.tm_year;
	rtc_time.tm_wday = tm.tm_wday;
	rtc_time.tm_yday = tm.tm_yday;
	rtc_time.tm_isdst = 0;

	return rtc_str(buf, end, &rtc_time, spec, fmt);
}

static char *time_and_date(char *buf, char *end, void *ptr, struct printf_spec spec,
			   const char *fmt)
{
	if (fmt[1] != 'R' && fmt[1] != 'T')
		return error_string(buf, end, "(%pt?)", spec);
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	if (fmt[1] == 'R')
		return rtc_str(buf, end, static_cast<const struct rtc_time *>(ptr), spec, fmt);

	time64_t t;
	__builtin_memcpy(&t, ptr, sizeof(t));
	return time64_str(buf, end, t, spec, fmt);
}

static char *clock_name(char *buf, char *end, const struct clk *clk, struct printf_spec spec,
		   const char *fmt)
{
	if (check_pointer(&buf, end, clk, spec))
		return buf;

	return string(buf, end, __clk_get_name(clk), spec);
}

static char *bdev_name(char *buf, char *end, const struct block_device *bdev,
		       struct printf_spec spec, const char *fmt)
{
	const struct gendisk *hd;

	if (check_pointer(&buf, end, bdev, spec))
		return buf;

	hd = bdev->bd_disk;
	buf = string(buf, end, hd->disk_name, spec);
	if (bdev_is_partition(bdev)) {
		size_t len = strnlen(hd->disk_name, DISK_NAME_LEN);

		/* "nvme0n1" + 1 reads "nvme0n1p1"; "sda" + 1 reads "sda1". */
		if (len && isdigit(hd->disk_name[len - 1]))
			buf = put_char(buf, end, 'p');
		buf = number(buf, end, bdev->bd_partno, spec);
	}
	return buf;
}

struct flag_name {
	unsigned long mask;
	const char *name;
};

static constexpr flag_name pageflag_names[] = {
	{0x1, "locked"},          {0x80, "waiters"},     {0x4, "referenced"},
	{0x8, "uptodate"},        {0x10, "dirty"},       {0x20, "lru"},
	{0x100, "active"},        {0x200, "workingset"}, {0x400, "owner_priv_1"},
	{0x800, "owner_2"},       {0x1000, "arch_1"},    {0x2000, "reserved"},
	{0x4000, "private"},      {0x8000, "private_2"}, {0x2, "writeback"},
	{0x40, "head"},           {0x10000, "reclaim"},  {0x20000, "swapbacked"},
	{0x40000, "unevictable"}, {0x80000, "dropbehind"}, {0x100000, "mlocked"},
	{0x200000, "arch_2"},     {0, nullptr},
};

static constexpr flag_name vmaflag_names[] = {
	{0x1, "read"},           {0x2, "write"},          {0x4, "exec"},
	{0x8, "shared"},         {0x10, "mayread"},       {0x20, "maywrite"},
	{0x40, "mayexec"},       {0x80, "mayshare"},      {0x100, "growsdown"},
	{0x200, "uffd_missing"}, {0x400, "pfnmap"},       {0x800, "maybe_guard"},
	{0x1000, "uffd_wp"},     {0x2000, "locked"},      {0x4000, "io"},
	{0x8000, "seqread"},     {0x10000, "randread"},   {0x20000, "dontcopy"},
	{0x40000, "dontexpand"}, {0x80000, "lockonfault"}, {0x100000, "account"},
	{0x200000, "noreserve"}, {0x400000, "hugetlb"},   {0x800000, "sync"},
	{0x1000000, "arch_1"},   {0x2000000, "wipeonfork"}, {0x4000000, "dontdump"},
	{0x10000000, "mixedmap"}, {0x20000000, "hugepage"}, {0x40000000, "nohugepage"},
	{0x10000000000UL, "droppable"}, {0x80000000, "mergeable"}, {0, nullptr},
};

/* Composite masks first, so that they win over their single bits. */
static constexpr flag_name gfpflag_names[] = {
	{0x1c24ca, "GFP_TRANSHUGE"},
	{0x1c20ca, "GFP_TRANSHUGE_LIGHT"},
	{0x100cca, "GFP_HIGHUSER_MOVABLE"},
	{0x100cc2, "GFP_HIGHUSER"},
	{0x100cc0, "GFP_USER"},
	{0x400cc0, "GFP_KERNEL_ACCOUNT"},
	{0xcc0, "GFP_KERNEL"},
	{0xc40, "GFP_NOFS"},
	{0x820, "GFP_ATOMIC"},
	{0xc00, "GFP_NOIO"},
	{0x2800, "GFP_NOWAIT"},
	{0x1, "GFP_DMA"},
	{0x4, "GFP_DMA32"},
	{0xc00, "__GFP_RECLAIM"},
	{0x1, "__GFP_DMA"},
	{0x2, "__GFP_HIGHMEM"},
	{0x4, "__GFP_DMA32"},
	{0x8, "__GFP_MOVABLE"},
	{0x10, "__GFP_RECLAIMABLE"},
	{0x20, "__GFP_HIGH"},
	{0x40, "__GFP_IO"},
	{0x80, "__GFP_FS"},
	{0x100, "__GFP_ZERO"},
	{0x400, "__GFP_DIRECT_RECLAIM"},
	{0x800, "__GFP_KSWAPD_RECLAIM"},
	{0x1000, "__GFP_WRITE"},
	{0x2000, "__GFP_NOWARN"},
	{0x4000, "__GFP_RETRY_MAYFAIL"},
	{0x8000, "__GFP_NOFAIL"},
	{0x10000, "__GFP_NORETRY"},
	{0x20000, "__GFP_MEMALLOC"},
	{0x40000, "__GFP_COMP"},
	{0x80000, "__GFP_NOMEMALLOC"},
	{0x100000, "__GFP_HARDWALL"},
	{0x200000, "__GFP_THISNODE"},
	{0x400000, "__GFP_ACCOUNT"},
	{0x800000, "__GFP_ZEROTAGS"},
	{0x1000000, "__GFP_NO_OBJ_EXT"},
	{0, nullptr},
};

static char *format_flags(char *buf, char *end, unsigned long flags, const flag_name *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;

		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}

	if (flags)
		buf = number(buf, end, flags, default_flag_spec);

	return buf;
}

struct page_flags_field {
	int width;
	int shift;
	unsigned long mask;
	const struct printf_spec *spec;
	const char *name;
};

#define PAGEFLAGS_MASK ((1UL << 22) - 1)

static const page_flags_field pff[] = {
	{0, 0, 0, &default_dec_spec, "section"},
	{0, 0, 0, &default_dec_spec, "node"},
	{2, 62, 0x3, &default_dec_spec, "zone"},
	{0, 0, 0, &default_flag_spec, "lastcpupid"},
	{0, 0, 0, &default_flag_spec, "kasantag"},
};

static char *format_page_flags(char *buf, char *end, unsigned long page_flags)
{
	unsigned long main_flags = page_flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = number(buf, end, page_flags, default_flag_spec);
	buf = put_char(buf, end, '(');

	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}

	for (const auto &f : pff) {
		if (!f.width)
			continue;
		if (append)
			buf = put_char(buf, end, '|');

		buf = string(buf, end, f.name, default_str_spec);
		buf = put_char(buf, end, '=');
		buf = number(buf, end, (page_flags >> f.shift) & f.mask, *f.spec);
		append = true;
	}
	return put_char(buf, end, ')');
}

static char *flags_string(char *buf, char *end, void *flags_ptr, struct printf_spec spec,
			  const char *fmt)
{
	unsigned long flags;
	const flag_name *names;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		return format_page_flags(buf, end, *static_cast<unsigned long *>(flags_ptr));
	case 'v':
		flags = *static_cast<unsigned long *>(flags_ptr);
		names = vmaflag_names;
		break;
	case 'g':
		flags = *static_cast<gfp_t *>(flags_ptr);
		names = gfpflag_names;
		break;
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}

	return format_flags(buf, end, flags, names);
}

static char *device_node_string(char *buf, char *end, void *dn, struct printf_spec spec,
				const char *fmt)
{
	if (check_pointer(&buf, end, dn, spec))
		return buf;

	/* No firmware device tree on this system. */
	if (fmt[1] == 'F')
		return error_string(buf, end, "(%pOF?)", spec);
	return error_string(buf, end, "(%pO?)", spec);
}

static const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return fwnode->ops && fwnode->ops->get_name ? fwnode->ops->get_name(fwnode) : nullptr;
}

static const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	return fwnode->ops && fwnode->ops->get_name_prefix ? fwnode->ops->get_name_prefix(fwnode)
							    : nullptr;
}

static const struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return fwnode->ops && fwnode->ops->get_parent ? fwnode->ops->get_parent(fwnode) : nullptr;
}

static char *fwnode_full_name_string(const struct fwnode_handle *fwnode, char *buf, char *end)
{
	int depth = 0;

	for (const fwnode_handle *n = fwnode_get_parent(fwnode); n; n = fwnode_get_parent(n))
		depth++;

	/* From the root down to the node itself. */
	for (int i = depth; i >= 0; i--) {
		const fwnode_handle *n = fwnode;
		const char *prefix;

		for (int j = 0; j < i; j++)
			n = fwnode_get_parent(n);
		prefix = fwnode_get_name_prefix(n);
		if (prefix)
			buf = string(buf, end, prefix, default_str_spec);
		buf = string(buf, end, fwnode_get_name(n), default_str_spec);
	}
	return buf;
}

static char *fwnode_string(char *buf, char *end, const struct fwnode_handle *fwnode,
			   struct printf_spec spec, const char *fmt)
{
	struct printf_spec str_spec = spec;
	char *buf_start = buf;

	str_spec.field_width = -1;

	if (fmt[1] != 'w')
		return error_string(buf, end, "(%pf?)", spec);

	if (check_pointer(&buf, end, fwnode, spec))
		return buf;

	fmt += 2;
	switch (*fmt) {
	case 'P':
		buf = string(buf, end, fwnode_get_name(fwnode), str_spec);
		break;
	case 'f':
	default:
		buf = fwnode_full_name_string(fwnode, buf, end);
		break;
	}

	return widen_string(buf, buf - buf_start, end, spec);
}

static char *va_format(char *buf, char *end, struct va_format *va_fmt, struct printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, va_fmt, spec))
		return buf;

	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, end > buf ? end - buf : 0, va_fmt->fmt, va);
	va_end(va);

	return buf;
}

static char *rust_fmt_argument(char *buf, char *end, struct printf_spec spec)
{
	if (!warned_rust) {
		warned_rust = true;
		WARN(1, "Please remove %%pA from non-Rust code\n");
	}
	return error_string(buf, end, "(%pA?)", spec);
}

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
		return resource_string(buf, end, static_cast<const struct resource *>(ptr), spec, fmt);
	case 'r':
		if (fmt[1] == 'a')
			return range_string(buf, end, static_cast<const struct range *>(ptr), spec, fmt);
		return resource_string(buf, end, static_cast<const struct resource *>(ptr), spec, fmt);
	case 'h':
		return hex_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, static_cast<const unsigned long *>(ptr), spec, fmt);
		return bitmap_string(buf, end, static_cast<const unsigned long *>(ptr), spec, fmt);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'U':
		return uuid_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'V':
		return va_format(buf, end, static_cast<struct va_format *>(ptr), spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, static_cast<const u32 *>(ptr), spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'd':
		return dentry_name(buf, end, static_cast<const struct dentry *>(ptr), spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'C':
		return clock_name(buf, end, static_cast<const struct clk *>(ptr), spec, fmt);
	case 'D':
		return file_dentry_name(buf, end, static_cast<const struct file *>(ptr), spec, fmt);
	case 'g':
		return bdev_name(buf, end, static_cast<const struct block_device *>(ptr), spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, ptr, spec, fmt);
	case 'f':
		return fwnode_string(buf, end, static_cast<const struct fwnode_handle *>(ptr), spec, fmt);
	case 'A':
		return rust_fmt_argument(buf, end, spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		/* Only error values have a name; anything else is a plain pointer. */
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		switch (fmt[1]) {
		case 's':
			return string(buf, end, static_cast<const char *>(ptr), spec);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	default:
		return default_pointer(buf, end, ptr, spec);
	}
}

/* Boot options that choose how plain "%p" prints. */
int __init hash_pointers_mode_parse(char *str)
{
	if (!str) {
		pr_warn("Hash pointers mode empty; falling back to auto.\n");
		hash_pointers_mode = HASH_PTR_AUTO;
	} else if (strncmp(str, "auto", 4) == 0) {
		pr_info("Hash pointers mode set to auto.\n");
		hash_pointers_mode = HASH_PTR_AUTO;
	} else if (strncmp(str, "never", 5) == 0) {
		pr_info("Hash pointers mode set to never.\n");
		hash_pointers_mode = HASH_PTR_NEVER;
	} else if (strncmp(str, "always", 6) == 0) {
		pr_info("Hash pointers mode set to always.\n");
		hash_pointers_mode = HASH_PTR_ALWAYS;
	} else {
		pr_warn("Unknown hash_pointers mode '%s' specified; assuming auto.\n", str);
		hash_pointers_mode = HASH_PTR_AUTO;
	}
	return 0;
}

int __init no_hash_pointers_enable(char *str)
{
	static char never[] __initdata = "never";

	return hash_pointers_mode_parse(never);
}

int __init debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}

void __init hash_pointers_finalize(bool slub_debug)
{
	switch (hash_pointers_mode) {
	case HASH_PTR_ALWAYS:
		no_hash_pointers = false;
		break;
	case HASH_PTR_NEVER:
		no_hash_pointers = true;
		break;
	case HASH_PTR_AUTO:
	default:
		no_hash_pointers = slub_debug;
		break;
	}

	if (!no_hash_pointers)
		return;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** Use hash_pointers=always to force this mode off      **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
}

early_param("hash_pointers", hash_pointers_mode_parse);
early_param("no_hash_pointers", no_hash_pointers_enable);
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);
