// String routines: bounded copies, comparisons, searches and the class table.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include <vorex/string.h>
#include <vorex/errno.h>
#include "host_shim.h"

namespace {

TEST(String, SizedStrscpy)
{
	struct Case {
		const char *src;
		size_t count;
		ssize_t ret;
		const char *stored;
	} cases[] = {
		{"hello", 6, 5, "hello"},
		{"hello", 5, -E2BIG, "hell"},
		{"1234567", 8, 7, "1234567"},
		{"12345678", 8, -E2BIG, "1234567"},
		{"", 1, 0, ""},
		{"x", 1, -E2BIG, ""},
		{"0123456789abcdefXYZ", 17, -E2BIG, "0123456789abcdef"},
		{"0123456789abcdef", 17, 16, "0123456789abcdef"},
		{"0123456789abcdef", 40, 16, "0123456789abcdef"},
		{"0123456789", 12, 10, "0123456789"},
	};
	for (const auto &c : cases) {
		char dest[64];
		memset(dest, '#', sizeof(dest));
		EXPECT_EQ(sized_strscpy(dest, c.src, c.count), c.ret) << c.src << " " << c.count;
		EXPECT_STREQ(dest, c.stored) << c.src << " " << c.count;
		// Nothing past count is touched.
		for (size_t i = c.count; i < sizeof(dest); i++)
			ASSERT_EQ(dest[i], '#') << c.src << " at " << i;
	}

	char dest[4] = {'#', '#', '#', '#'};
	EXPECT_EQ(sized_strscpy(dest, "abc", 0), -E2BIG);
	EXPECT_EQ(dest[0], '#');

	int before = host_warn_count();
	EXPECT_EQ(sized_strscpy(dest, "abc", size_t(1) << 31), -E2BIG);
	EXPECT_EQ(host_warn_count(), before + 1);
	EXPECT_EQ(dest[0], '#');
}

// Every source length at every alignment: the word-at-a-time copy must
// stop at the NUL, never write past count, and never carry the source's
// bytes after its NUL into dest (they may only become zeros there).
TEST(String, SizedStrscpyAllLengths)
{
	for (size_t len = 0; len < 40; len++)
		for (size_t off = 0; off < 8; off++)
			for (size_t count = 1; count < 44; count++) {
				std::vector<char> src(off + len + 1 + 16, 'Z');
				for (size_t i = 0; i < len; i++)
					src[off + i] = static_cast<char>('a' + i % 26);
				src[off + len] = 0;
				std::vector<char> dest(count, '#');
				ssize_t r = sized_strscpy(dest.data(), &src[off], count);
				size_t copied = len < count ? len : count - 1;
				ASSERT_EQ(r, len < count ? ssize_t(len) : -E2BIG) << len << " " << count;
				ASSERT_EQ(memcmp(dest.data(), &src[off], copied), 0);
				ASSERT_EQ(dest[copied], 0);
				for (size_t i = copied + 1; i < count; i++)
					ASSERT_TRUE(dest[i] == '#' || dest[i] == 0) << len << " " << count << " at " << i;
			}
}

// A source that ends just before an inaccessible page: the word loads must
// not reach into it, whatever the length and the count.
TEST(String, SizedStrscpyAtPageEnd)
{
	size_t page = sysconf(_SC_PAGESIZE);
	char *map = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
					     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
	char *nul = map + page - 1;
	*nul = 0;
	for (size_t len = 0; len < 20; len++) {
		char *src = nul - len;
		for (size_t i = 0; i < len; i++)
			src[i] = static_cast<char>('a' + i);
		for (size_t count = 1; count < 40; count++) {
			char dest[40];
			ssize_t r = sized_strscpy(dest, src, count);
			size_t copied = len < count ? len : count - 1;
			ASSERT_EQ(r, len < count ? ssize_t(len) : -E2BIG) << len << " " << count;
			ASSERT_EQ(memcmp(dest, src, copied), 0);
			ASSERT_EQ(dest[copied], 0);
		}
	}
	munmap(map, 2 * page);
}

TEST(String, CopiesAndConcatenation)
{
	char buf[32];

	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(strncpy(buf, "ab", 5), buf);
	EXPECT_EQ(memcmp(buf, "ab\0\0\0z", 6), 0);
	memset(buf, 'z', sizeof(buf));
	strncpy(buf, "abcdef", 3);
	EXPECT_EQ(memcmp(buf, "abcz", 4), 0); // no terminator when src is long

	EXPECT_EQ(stpcpy(buf, "xyz"), buf + 3);
	EXPECT_STREQ(buf, "xyz");

	strcpy(buf, "ab");
	EXPECT_EQ(strcat(buf, "cd"), buf);
	EXPECT_STREQ(buf, "abcd");
	strncat(buf, "efgh", 2);
	EXPECT_STREQ(buf, "abcdef");
	strncat(buf, "gh", 0);
	EXPECT_STREQ(buf, "abcdef");
	strncat(buf, "gh", 10);
	EXPECT_STREQ(buf, "abcdefgh");

	strcpy(buf, "abc");
	EXPECT_EQ(strlcat(buf, "defgh", 6), 8u);
	EXPECT_STREQ(buf, "abcde");
	EXPECT_EQ(strlcat(buf, "xy", 32), 7u);
	EXPECT_STREQ(buf, "abcdexy");

	// No NUL within count: a caller error; nothing is written.
	char bad[4] = {'a', 'b', 'c', 'd'};
	int before = host_warn_count();
	strlcat(bad, "x", 4);
	EXPECT_EQ(host_warn_count(), before + 1);
	EXPECT_EQ(memcmp(bad, "abcd", 4), 0);
}

TEST(String, Comparisons)
{
	struct Case {
		const char *a, *b;
		int cmp;
	} cmp_cases[] = {
		{"a", "c", -1}, {"b", "a", 1}, {"abc", "abc", 0}, {"ab", "abc", -1},
		{"\xff", "a", 1}, // unsigned bytes
	};
	for (const auto &c : cmp_cases)
		EXPECT_EQ(strcmp(c.a, c.b), c.cmp) << c.a << " " << c.b;

	EXPECT_EQ(strncmp("abcX", "abcY", 3), 0);
	EXPECT_EQ(strncmp("abcX", "abcY", 4), -1);
	EXPECT_EQ(strncmp("a", "b", 0), 0);

	EXPECT_EQ(strcasecmp("ABC", "abe"), -2);
	EXPECT_EQ(strcasecmp("A", "a"), 0);
	EXPECT_EQ(strcasecmp("\xc0", "\xe0"), 0); // upper class above ASCII
	EXPECT_EQ(strncasecmp("ABCx", "abcy", 3), 0);
	EXPECT_EQ(strncasecmp("abc", "ab", 5), 'c');
	EXPECT_EQ(strncasecmp("ab", "ABC", 5), -'C');
	EXPECT_EQ(strncasecmp("x", "y", 0), 0);

	EXPECT_EQ(memcmp("abcdefgh12", "abcdefgh13", 10), '2' - '3');
	EXPECT_EQ(memcmp("abcdefgXhijk", "abcdefgYhijk", 12), 'X' - 'Y');
	EXPECT_GT(memcmp("\x80", "\x01", 1), 0);
	EXPECT_EQ(bcmp("same", "same", 4), 0);
	EXPECT_NE(bcmp("samf", "same", 4), 0);
}

TEST(String, Searches)
{
	const char *s = "abcabc";

	EXPECT_EQ(strchr(s, 'b'), s + 1);
	EXPECT_EQ(strchr(s, 0), s + 6);
	EXPECT_EQ(strchr(s, 'z'), nullptr);
	EXPECT_EQ(strchrnul(s, 'z'), s + 6);
	EXPECT_EQ(strrchr(s, 'b'), s + 4);
	EXPECT_EQ(strrchr(s, 0), s + 6);
	EXPECT_EQ(strnchr(s, 1, 'b'), nullptr);
	EXPECT_EQ(strnchr(s, 2, 'b'), s + 1);
	const char *ab = "ab";
	EXPECT_EQ(strnchr(ab, 10, 0), ab + 2);
	const char *abc = "abc";
	EXPECT_EQ(strnchrnul(abc, 2, 'z'), abc + 2);
	EXPECT_EQ(strnchrnul(abc, 0, 'z'), abc);
	EXPECT_EQ(strnchrnul(abc, 10, 'z'), abc + 3);

	EXPECT_EQ(strlen(""), 0u);
	EXPECT_EQ(strnlen("abcdef", 3), 3u);
	EXPECT_EQ(strnlen("ab", 3), 2u);
	EXPECT_EQ(strspn("aabxc", "ab"), 3u);
	EXPECT_EQ(strcspn("xyzab", "ba"), 3u);
	EXPECT_EQ(strpbrk(s, "cx"), s + 2);
	EXPECT_EQ(strpbrk(s, "xy"), nullptr);

	EXPECT_EQ(strstr(s, "ca"), s + 2);
	EXPECT_EQ(strstr(s, ""), s);
	EXPECT_EQ(strstr(s, "cb"), nullptr);
	const char *abcdef = "abcdef";
	EXPECT_EQ(strnstr(abcdef, "cd", 3), nullptr);
	EXPECT_EQ(strnstr(abcdef, "cd", 4), abcdef + 2);
	EXPECT_EQ(strnstr(abcdef, "", 0), abcdef);
	EXPECT_EQ(strnstr(abcdef, "ef", 100), abcdef + 4);

	unsigned char mem[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xff};
	EXPECT_EQ(memchr(mem, 0x1ff, 10), mem + 9);
	EXPECT_EQ(memchr(mem, 5, 4), nullptr);
	EXPECT_EQ(memscan(mem, 42, 10), mem + 10);
	EXPECT_EQ(memscan(mem, 3, 10), mem + 2);
}

TEST(String, Strsep)
{
	char buf[] = "a,,b";
	char *p = buf;
	std::vector<std::string> tokens;
	while (char *t = strsep(&p, ","))
		tokens.push_back(t);
	EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b"}));
	EXPECT_EQ(p, nullptr);

	char empty[] = "";
	p = empty;
	EXPECT_STREQ(strsep(&p, ","), "");
	EXPECT_EQ(strsep(&p, ","), nullptr);
}

TEST(String, MemchrInvEveryPosition)
{
	alignas(8) unsigned char buf[128 + 8];
	for (size_t off = 0; off < 8; off++)
		for (size_t len : {1, 7, 16, 17, 100, 128}) {
			memset(buf, 0, sizeof(buf));
			EXPECT_EQ(memchr_inv(buf + off, 0, len), nullptr);
			for (size_t pos = 0; pos < len; pos++) {
				memset(buf, 0, sizeof(buf));
				buf[off + pos] = 1;
				if (pos + 1 < len)
					buf[off + len - 1] = 2; // a later difference must not win
				ASSERT_EQ(memchr_inv(buf + off, 0, len), buf + off + pos)
					<< "off " << off << " len " << len << " pos " << pos;
			}
		}
	memset(buf, 0xab, sizeof(buf));
	EXPECT_EQ(memchr_inv(buf, 0x1ab, 100), nullptr);
}

TEST(String, CharacterClasses)
{
	EXPECT_TRUE(isspace(' ') && isspace('\t') && isspace('\r') && isspace(0xa0));
	EXPECT_FALSE(isspace(0x85));
	EXPECT_TRUE(isxdigit('F') && isxdigit('a') && !isxdigit('g'));
	EXPECT_TRUE(isprint(0xa0) && isprint(0xff) && !isprint(0x80) && !isprint(0x9f));
	EXPECT_TRUE(isgraph(0xa1) && !isgraph(0xa0) && !isgraph(' '));
	EXPECT_TRUE(isupper(0xc0) && !isupper(0xd7) && ispunct(0xd7));
	EXPECT_TRUE(islower(0xdf) && !islower(0xf7) && ispunct(0xf7));
	EXPECT_TRUE(iscntrl(0x7f) && !iscntrl(0x80));
	EXPECT_EQ(tolower('Q'), 'q');
	EXPECT_EQ(tolower(0xc5), 0xe5);
	EXPECT_EQ(tolower('1'), '1');
}

} // namespace
