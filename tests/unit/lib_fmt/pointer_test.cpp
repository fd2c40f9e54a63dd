// The "%p" extensions.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include <vorex/sprintf.h>
#include <vorex/errno.h>
#include <vorex/err.h>
#include <vorex/ioport.h>
#include <vorex/range.h>
#include <vorex/dcache.h>
#include <vorex/fs.h>
#include <vorex/rtc.h>
#include <vorex/time.h>
#include <vorex/blkdev.h>
#include <vorex/fwnode.h>
#include <vorex/siphash.h>
#include "host_shim.h"
#include "fakes.h"

struct clk {
	const char *name;
};

namespace {

std::string F(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_EQ(n, (int)strlen(buf)) << fmt;
	return buf;
}

// Runs first in this binary's pointer tests: the key is not there yet.
TEST(Pointer, HashedBeforeAndAfterKey)
{
	void *p = reinterpret_cast<void *>(0xffff888012345678UL);
	EXPECT_EQ(F("%p", p), "(____ptrval____)");
	EXPECT_EQ(F("[%20p]", p), "[(____ptrval____)]"); // width 16 regardless
	unsigned long h;
	EXPECT_EQ(ptr_to_hashval(p, &h), -EBUSY);

	ASSERT_EQ(vsprintf_init_hashval(), 0);
	fakes::rng_ready();

	siphash_key_t key;
	for (int i = 0; i < 16; i++)
		reinterpret_cast<unsigned char *>(&key)[i] = i;
	unsigned long expect = static_cast<uint32_t>(siphash_1u64(0xffff888012345678UL, &key));
	char want[32];
	snprintf(want, sizeof(want), "%016lx", expect);
	EXPECT_EQ(F("%p", p), want);
	EXPECT_EQ(F("%p", p).substr(0, 8), "00000000");
	EXPECT_EQ(F("%p", p), F("%p", p));
	EXPECT_NE(F("%p", p), F("%p", (char *)p + 8));
	EXPECT_EQ(ptr_to_hashval(p, &h), 0);
	EXPECT_EQ(h, expect);

	// NULL and error values print raw; unknown letters hash and are consumed.
	EXPECT_EQ(F("%p", nullptr), "0000000000000000");
	EXPECT_EQ(F("%p", ERR_PTR(-1)), "ffffffffffffffff");
	EXPECT_EQ(F("%pZ|", p), std::string(want) + "|");
	EXPECT_EQ(F("%pe", p), want); // not an error value: plain %p
}

TEST(Pointer, RawAndRestricted)
{
	void *p = reinterpret_cast<void *>(0xffff888012345678UL);
	EXPECT_EQ(F("%px", p), "ffff888012345678");
	EXPECT_EQ(F("%px", (void *)0x1234), "0000000000001234");
	EXPECT_EQ(F("%6px|", (void *)0x1234), "  1234|");

	kptr_restrict = 2;
	EXPECT_EQ(F("%pK", p), "0000000000000000");
	kptr_restrict = 1;
	fakes::in_irq = true;
	EXPECT_EQ(F("%pK", p), "        pK-error"); // width 16 by default
	EXPECT_EQ(F("%-10pK|", p), "pK-error  |");
	fakes::in_irq = false;
	fakes::may_see_raw = false;
	EXPECT_EQ(F("%pK", p), "0000000000000000");
	fakes::may_see_raw = true;
	EXPECT_EQ(F("%pK", p), "ffff888012345678");
	kptr_restrict = 0;
	EXPECT_EQ(F("%pK", p), F("%p", p));
}

TEST(Pointer, ErrorNamesSymbolsAndStrings)
{
	EXPECT_EQ(F("%pe", ERR_PTR(-ENOENT)), "-ENOENT");
	EXPECT_EQ(F("%pe", ERR_PTR(-1000)), "-1000");

	EXPECT_EQ(F("%pS", (void *)0x1010), "func+0x10/0x40");
	EXPECT_EQ(F("%ps", (void *)0x1010), "func");
	EXPECT_EQ(F("%pSb", (void *)0x1010), "func+0x10/0x40 [mod abcd]");
	EXPECT_EQ(F("%pB", (void *)0x1040), "func+0x3f/0x40");
	EXPECT_EQ(F("%pS", (void *)0x9000), "0x9000");

	EXPECT_EQ(F("%pks|%6pus|", "ab", "cd"), "ab|    cd|");
	EXPECT_EQ(F("%pkx", "ab"), "(einval)");
	EXPECT_EQ(F("%pI6", nullptr), "(null)");
	EXPECT_EQ(F("%pM", (void *)100), "(efault)");
	EXPECT_EQ(F("%.2pM", nullptr), "(n");

	int before = host_warn_count();
	testing::internal::CaptureStderr();
	EXPECT_EQ(F("%pA", (void *)1), "(%pA?)");
	EXPECT_EQ(F("%pA", (void *)1), "(%pA?)");
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), before + 1);
	EXPECT_NE(log.find("Please remove %pA from non-Rust code\n"), std::string::npos) << log;
}

TEST(Pointer, ResourcesAndRanges)
{
	struct resource mem = {0xfe000000, 0xfe0fffff, "x",
			       IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH};
	EXPECT_EQ(F("%pR", &mem), "[mem 0xfe000000-0xfe0fffff 64bit pref]");
	struct resource io = {0x60, 0x60, "x", IORESOURCE_IO};
	EXPECT_EQ(F("%pR", &io), "[io  0x0060]");
	struct resource irq = {9, 9, "x", IORESOURCE_IRQ | IORESOURCE_DISABLED};
	EXPECT_EQ(F("%pR", &irq), "[irq 9 disabled]");
	struct resource bus = {0, 0xff, "x", IORESOURCE_BUS};
	EXPECT_EQ(F("%pR", &bus), "[bus 00-ff]");
	struct resource unset = {0, 0xfff, "x", IORESOURCE_MEM | IORESOURCE_UNSET};
	EXPECT_EQ(F("%pR", &unset), "[mem size 0x00001000]");
	EXPECT_EQ(F("%pr", &io), "[io  0x0060 flags 0x100]");
	struct resource odd = {1, 2, "x", 0};
	EXPECT_EQ(F("%pR", &odd), "[??? 0x00000001-0x00000002 flags 0x0]");

	struct range r = {0x1000, 0x1fff};
	EXPECT_EQ(F("%pra", &r), "[range 0x0000000000001000-0x0000000000001fff]");
	r.end = r.start;
	EXPECT_EQ(F("%pra", &r), "[range 0x0000000000001000]");
}

TEST(Pointer, HexBuffersAndBitmaps)
{
	unsigned char bytes[100];
	for (int i = 0; i < 100; i++)
		bytes[i] = i;
	bytes[2] = 0xff;
	EXPECT_EQ(F("%*ph", 3, bytes), "00 01 ff");
	EXPECT_EQ(F("%*phN", 3, bytes), "0001ff");
	EXPECT_EQ(F("%*phC", 3, bytes), "00:01:ff");
	EXPECT_EQ(F("%*phD", 3, bytes), "00-01-ff");
	EXPECT_EQ(F("%ph", bytes), "00");
	EXPECT_EQ(F("%*ph|", 0, bytes), "|");
	EXPECT_EQ(F("%*ph", 100, bytes).size(), 64u * 3 - 1);

	unsigned long bm[2] = {0x1f, 0};
	EXPECT_EQ(F("%*pb", 40, bm), "00,0000001f");
	EXPECT_EQ(F("%*pb", 64, bm), "00000000,0000001f");
	EXPECT_EQ(F("%*pb|", 0, bm), "|");
	EXPECT_EQ(F("%pb|", bm), "|");
	bm[0] = 0x2f;
	bm[1] = 0x3;
	EXPECT_EQ(F("%*pbl", 70, bm), "0-3,5,64-65");
	EXPECT_EQ(F("%*pbl|", 0, bm), "|");
	bm[0] = 1UL << 63;
	bm[1] = 1;
	EXPECT_EQ(F("%*pbl", 128, bm), "63-64");
	EXPECT_EQ(F("%*pb", 65, bm), "1,80000000,00000000");
}

std::string V(const char *outer, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = {inner, &ap};
	std::string s = F(outer, &vaf);
	va_end(ap);
	return s;
}

TEST(Pointer, NestedFormat)
{
	EXPECT_EQ(V("<%pV>", "%d-%s", 7, "x"), "<7-x>");
	EXPECT_EQ(V("ab%pV|cd", "%s", "0123456789"), "ab0123456789|cd");
	// Letters after the extension belong to it and are skipped.
	EXPECT_EQ(V("ab%pVcd!", "%s", "0123"), "ab0123!");
}

TEST(Pointer, NetworkAddresses)
{
	unsigned char mac[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
	EXPECT_EQ(F("%pM", mac), "00:01:02:03:04:05");
	EXPECT_EQ(F("%pMR", mac), "05:04:03:02:01:00");
	EXPECT_EQ(F("%pMF", mac), "00-01-02-03-04-05");
	EXPECT_EQ(F("%pm", mac), "000102030405");
	EXPECT_EQ(F("%pmR", mac), "050403020100");

	unsigned char ip4[4] = {192, 168, 0, 1};
	EXPECT_EQ(F("%pI4", ip4), "192.168.0.1");
	EXPECT_EQ(F("%pi4", ip4), "192.168.000.001");
	EXPECT_EQ(F("%pI4h", ip4), "1.0.168.192");
	EXPECT_EQ(F("%pI4n", ip4), "192.168.0.1");

	struct Case {
		unsigned char a[16];
		const char *compressed;
	} v6[] = {
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
		{{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}, "1:0:0:2::3"},
		{{0}, "::"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, "::ffff:1.2.3.4"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x5e, 0xfe, 10, 0, 0, 1}, "fe80::200:5efe:10.0.0.1"},
		{{0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, "1:0:2:3:4:5:6:7"},
		{{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, "1:2:3:4:5:6:7:0"},
		{{0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3}, "1::2:0:0:3"}, // first on ties
	};
	for (const auto &c : v6)
		EXPECT_EQ(F("%pI6c", c.a), c.compressed);
	EXPECT_EQ(F("%pI6", v6[0].a), "2001:0db8:0000:0000:0000:0000:0000:0001");
	EXPECT_EQ(F("%pi6", v6[0].a), "20010db8000000000000000000000001");
	EXPECT_EQ(F("%pIx", v6[0].a), "(%pI?)");
	EXPECT_EQ(F("%pix", v6[0].a), "(%pi?)");

	// Socket addresses: family, port (network order), then the address.
	unsigned char sin6[28] = {10, 0, 0, 80, 0x01, 0x23, 0x45, 0x67};
	sin6[8 + 15] = 1;
	sin6[24] = 5;
	EXPECT_EQ(F("%pISpc", sin6), "[::1]:80");
	EXPECT_EQ(F("%pISc", sin6), "::1");
	EXPECT_EQ(F("%pISpfsc", sin6), "[::1]:80/19088743%5");
	unsigned char sin[16] = {2, 0, 0x1f, 0x90, 10, 0, 0, 1};
	EXPECT_EQ(F("%pISp", sin), "10.0.0.1:8080");
	EXPECT_EQ(F("%pIS", sin), "10.0.0.1");
	unsigned char other[16] = {1, 0};
	EXPECT_EQ(F("%pIS", other), "(einval)");
}

TEST(Pointer, IdentifiersAndCodes)
{
	unsigned char u[16];
	for (int i = 0; i < 16; i++)
		u[i] = i;
	EXPECT_EQ(F("%pUb", u), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(F("%pU", u), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(F("%pUl", u), "03020100-0504-0706-0809-0a0b0c0d0e0f");
	u[10] = 0xab;
	EXPECT_EQ(F("%pUB", u), "00010203-0405-0607-0809-AB0B0C0D0E0F");
	EXPECT_EQ(F("%pUL", u), "03020100-0504-0706-0809-AB0B0C0D0E0F");

	uint64_t feat = 0x1234;
	EXPECT_EQ(F("%pNF", &feat), "0x0000000000001234");
	EXPECT_EQ(F("%pNx", &feat), "(%pN?)");
	uint64_t phys = 0xfee00000;
	EXPECT_EQ(F("%pa", &phys), "0x00000000fee00000");
	EXPECT_EQ(F("%pad", &phys), "0x00000000fee00000");

	unsigned char code[4] = {'X', 'R', '2', '4'};
	EXPECT_EQ(F("%p4cc", code), "XR24 little-endian (0x34325258)");
	code[3] = '4' | 0x80;
	EXPECT_EQ(F("%p4cc", code), "XR24 big-endian (0xb4325258)");
	uint32_t v = 0x41424301; // "ABC" and a control byte
	EXPECT_EQ(F("%p4ch", &v), "ABC. (0x41424301)");
	EXPECT_EQ(F("%p4chR", &v), ".CBA (0x01434241)");
	EXPECT_EQ(F("%p4cl", &v), "ABC. (0x41424301)");
	EXPECT_EQ(F("%p4cb", &v), ".CBA (0x01434241)");
	EXPECT_EQ(F("%p4cx", &v), "(%p4?)");
	EXPECT_EQ(F("%p4x", &v), "(%p4?)");
}

TEST(Pointer, NamesAndTimes)
{
	static const unsigned char n_root[] = "/", n_a[] = "a", n_b[] = "b";
	struct dentry root, a, b;
	root = {&root, {0, 1, n_root}};
	a = {&root, {0, 1, n_a}};
	b = {&a, {0, 1, n_b}};
	EXPECT_EQ(F("%pd", &b), "b");
	EXPECT_EQ(F("%pd2", &b), "a/b");
	EXPECT_EQ(F("%pd3", &b), "/a/b");
	EXPECT_EQ(F("%pd4", &b), "/a/b");
	EXPECT_EQ(F("%pd2", &a), "/a");
	EXPECT_EQ(F("%pd", &root), "/");
	EXPECT_EQ(F("%pd", nullptr), "(null)");
	struct dentry orphan = {reinterpret_cast<struct dentry *>(8), {0, 1, n_b}};
	EXPECT_EQ(F("%pd2", &orphan), "(efault)"); // a bad parent stops the walk
	EXPECT_EQ(F("%.2pd2|%5pd|%-4pd|", &b, &b, &b), "a/|    b|b   |");
	struct file f = {{nullptr, &b}};
	EXPECT_EQ(F("%pD2", &f), "a/b");

	struct rtc_time tm = {58, 59, 23, 31, 0, 125, 0, 0, 0};
	EXPECT_EQ(F("%ptR", &tm), "2025-01-31T23:59:58");
	EXPECT_EQ(F("%ptRs", &tm), "2025-01-31 23:59:58");
	EXPECT_EQ(F("%ptRd", &tm), "2025-01-31");
	EXPECT_EQ(F("%ptRt", &tm), "23:59:58");
	EXPECT_EQ(F("%ptRr", &tm), "0125-00-31T23:59:58");
	time64_t t = 1738367998; // 2025-01-31 23:59:58 UTC
	EXPECT_EQ(F("%ptT", &t), "2025-01-31T23:59:58");
	EXPECT_EQ(F("%ptTds", &t), "2025-01-31");
	EXPECT_EQ(F("%ptX", &t), "(%pt?)");

	struct clk c = {"osc"};
	EXPECT_EQ(F("%pC|%pCn", &c, &c), "osc|osc");

	struct gendisk sda = {"sda"}, nvme = {"nvme0n1"};
	struct block_device whole = {&sda, 0}, part = {&sda, 1}, npart = {&nvme, 2};
	EXPECT_EQ(F("%pg %pg %pg", &whole, &part, &npart), "sda sda1 nvme0n1p2");

	EXPECT_EQ(F("%pOF", &c), "(%pOF?)");
	EXPECT_EQ(F("%pOx", &c), "(%pO?)");
}

struct test_fwnode {
	fwnode_handle h;
	const char *name;
	const char *prefix;
	test_fwnode *parent;
};

const char *tf_name(const fwnode_handle *f) { return reinterpret_cast<const test_fwnode *>(f)->name; }
const char *tf_prefix(const fwnode_handle *f) { return reinterpret_cast<const test_fwnode *>(f)->prefix; }
fwnode_handle *tf_parent(const fwnode_handle *f)
{
	test_fwnode *p = reinterpret_cast<const test_fwnode *>(f)->parent;
	return p ? &p->h : nullptr;
}
const fwnode_operations tf_ops = {tf_name, tf_prefix, tf_parent};

TEST(Pointer, FirmwareNodes)
{
	test_fwnode root = {{&tf_ops}, "", "", nullptr};
	test_fwnode bus = {{&tf_ops}, "bus", "/", &root};
	test_fwnode foo = {{&tf_ops}, "foo", "/", &bus};
	EXPECT_EQ(F("%pfwP", &foo.h), "foo");
	EXPECT_EQ(F("%pfw", &foo.h), "/bus/foo");
	EXPECT_EQ(F("%pfwf", &foo.h), "/bus/foo");
	EXPECT_EQ(F("%10pfwP|", &foo.h), "       foo|");
	EXPECT_EQ(F("%pfx", &foo.h), "(%pf?)");
}

TEST(Pointer, FlagWords)
{
	unsigned int gfp = 0xcc0;
	EXPECT_EQ(F("%pGg", &gfp), "GFP_KERNEL");
	gfp = 0xcc0 | 0x100;
	EXPECT_EQ(F("%pGg", &gfp), "GFP_KERNEL|__GFP_ZERO");
	gfp = 0x80000000;
	EXPECT_EQ(F("%pGg", &gfp), "0x80000000");
	gfp = 0;
	EXPECT_EQ(F("%pGg|", &gfp), "|");
	unsigned long vma = 0x1000000000003UL;
	EXPECT_EQ(F("%pGv", &vma), "read|write|0x1000000000000");
	unsigned long page = (2UL << 62) | 0x1 | 0x10;
	EXPECT_EQ(F("%pGp", &page), "0x8000000000000011(locked|dirty|zone=2)");
	page = 0;
	EXPECT_EQ(F("%pGp", &page), "0x0(zone=0)");
	EXPECT_EQ(F("%pGx", &page), "(%pG?)");
}

} // namespace

namespace {

TEST(Pointer, HashModeFromBootOptions)
{
	void *p = reinterpret_cast<void *>(0xffff888000001000UL);

	hash_pointers_mode_parse((char *)"never");
	hash_pointers_finalize(false);
	EXPECT_TRUE(no_hash_pointers);
	EXPECT_EQ(F("%p", p), "ffff888000001000");

	hash_pointers_mode_parse((char *)"bogus"); // unknown words mean auto
	hash_pointers_finalize(true);
	EXPECT_TRUE(no_hash_pointers);
	hash_pointers_finalize(false);
	EXPECT_FALSE(no_hash_pointers);

	no_hash_pointers_enable(nullptr);
	hash_pointers_finalize(false);
	EXPECT_TRUE(no_hash_pointers);

	hash_pointers_mode_parse((char *)"always");
	hash_pointers_finalize(true);
	EXPECT_FALSE(no_hash_pointers);
	EXPECT_NE(F("%p", p), "ffff888000001000");
}

// What the options and the final choice tell the log, word for word.
TEST(Pointer, HashModeMessages)
{
	testing::internal::CaptureStderr();
	hash_pointers_mode_parse(nullptr);
	hash_pointers_mode_parse((char *)"");
	hash_pointers_mode_parse((char *)"autox");
	hash_pointers_mode_parse((char *)"always");
	no_hash_pointers_enable(nullptr);
	debug_boot_weak_hash_enable(nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "Hash pointers mode empty; falling back to auto.\n"
		  "Unknown hash_pointers mode '' specified; assuming auto.\n"
		  "Hash pointers mode set to auto.\n"
		  "Hash pointers mode set to always.\n"
		  "Hash pointers mode set to never.\n"
		  "debug_boot_weak_hash enabled\n");

	testing::internal::CaptureStderr();
	hash_pointers_finalize(false);
	const char *star = "**********************************************************\n";
	const char *notice = "**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n";
	const char *blank = "**                                                      **\n";
	std::string want = std::string(star) + notice + blank +
			   "** This system shows unhashed kernel memory addresses   **\n"
			   "** via the console, logs, and other interfaces. This    **\n"
			   "** might reduce the security of your system.            **\n" +
			   blank +
			   "** If you see this message and you are not debugging    **\n"
			   "** the kernel, report this immediately to your system   **\n"
			   "** administrator!                                       **\n" +
			   blank + "** Use hash_pointers=always to force this mode off      **\n" +
			   blank + notice + star;
	EXPECT_EQ(testing::internal::GetCapturedStderr(), want);

	testing::internal::CaptureStderr();
	hash_pointers_mode_parse((char *)"always");
	hash_pointers_finalize(false);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Hash pointers mode set to always.\n");
}

// The weak hash replaces the keyed one (and the placeholder) for debugging.
TEST(Pointer, WeakHash)
{
	void *p = reinterpret_cast<void *>(0xffff888012345678UL);
	debug_boot_weak_hash_enable(nullptr);
	char want[32];
	snprintf(want, sizeof(want), "%016lx", (0xffff888012345678UL * 0x61c8864680b583ebUL) >> 32);
	EXPECT_EQ(F("%p", p), want);
	EXPECT_EQ(F("%p", nullptr), "0000000000000000");
}

} // namespace

namespace {

TEST(Pointer, EscapedBuffers)
{
	const char text[] = "a\tb\x01\\";
	// Default: every class, but only for non-printable bytes.
	EXPECT_EQ(F("%*pE", 5, text), "a\\tb\\001\\");
	EXPECT_EQ(F("%*pEc", 5, text), "a\tb\x01\\\\");
	EXPECT_EQ(F("%*pEs|", 4, text), "a\\tb\x01|");
	EXPECT_EQ(F("%*pEh", 2, text), "\\x61\\x09");
	EXPECT_EQ(F("%pE", text), "a");
	EXPECT_EQ(F("%*pE|", 0, text), "|");
	char small[6];
	EXPECT_EQ(snprintf(small, sizeof(small), "%*pEh", 3, text), 12);
	EXPECT_STREQ(small, "\\x61\\");
}

} // namespace
