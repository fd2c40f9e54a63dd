// The helpers that reach into other subsystems, with those subsystems played
// by small fakes here: the fakes only supply input (a command line, a path,
// a managed-resource list); what is checked is the helpers' own handling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_shim.h"

#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/kasprintf.h>
#include <vorex/seq_buf.h>
#include <vorex/slab.h>
#include <vorex/string_helpers.h>

struct task_struct {
	std::string args; // the argument area, NULs included
};

struct file {
	std::string path;
	bool too_long;
};

struct path {
	std::string name;
};

struct device {
	std::vector<std::pair<void (*)(struct device *, void *), void *>> res;
};

int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	int n = std::min<int>((int)task->args.size(), buflen);
	memcpy(buffer, task->args.data(), n);
	return n;
}

// Builds the name at the end of the buffer, as the path walker does.
static char *end_of_buffer_copy(const std::string &s, char *buf, int buflen)
{
	if ((int)s.size() + 1 > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	char *p = buf + buflen - s.size() - 1;
	memcpy(p, s.c_str(), s.size() + 1);
	return p;
}

char *file_path(struct file *f, char *buf, int buflen)
{
	if (f->too_long)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	return end_of_buffer_copy(f->path, buf, buflen);
}

char *d_path(const struct path *p, char *buf, int buflen)
{
	return end_of_buffer_copy(p->name, buf, buflen);
}

// Moves the name to the start; escaping is the path code's business, not checked here.
char *mangle_path(char *s, const char *p, const char *esc)
{
	size_t n = strlen(p);
	memmove(s, p, n);
	return s + n;
}

void *__devres_alloc_node(void (*release)(struct device *dev, void *res), size_t size, gfp_t gfp, int nid,
			  const char *name)
{
	auto *hdr = static_cast<void (**)(struct device *, void *)>(kzalloc(sizeof(void *) + size, gfp));
	if (!hdr)
		return nullptr;
	*hdr = release;
	return hdr + 1;
}

void devres_free(void *res)
{
	kfree(static_cast<void **>(res) - 1);
}

void devres_add(struct device *dev, void *res)
{
	auto release = *(static_cast<void (**)(struct device *, void *)>(res) - 1);
	dev->res.push_back({release, res});
}

// Every string counts as read-only data here, so sharing is visible.
static int const_dups;
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	const_dups++;
	return s;
}

void kfree_const(const void *x) {}

static void device_release_all(struct device *dev)
{
	for (auto &r : dev->res) {
		r.first(dev, r.second);
		devres_free(r.second);
	}
	dev->res.clear();
}

namespace {

TEST(Services, QuotableCmdline)
{
	task_struct t{std::string("prog\0-a\0x\ny\0\0\0", 15)};
	char *q = kstrdup_quotable_cmdline(&t, GFP_KERNEL);
	EXPECT_STREQ(q, "prog -a x\\x0ay"); // separators become blanks, trailing NULs go
	kfree(q);

	task_struct empty{std::string()};
	q = kstrdup_quotable_cmdline(&empty, GFP_KERNEL);
	EXPECT_STREQ(q, "");
	kfree(q);

	// At most 4095 bytes are fetched.
	task_struct big{std::string(5000, 'z')};
	q = kstrdup_quotable_cmdline(&big, GFP_KERNEL);
	EXPECT_EQ(strlen(q), 4095u);
	kfree(q);
}

TEST(Services, QuotableFile)
{
	file f{"/tmp/a\tb", false};
	char *q = kstrdup_quotable_file(&f, GFP_KERNEL);
	EXPECT_STREQ(q, "/tmp/a\\x09b");
	kfree(q);

	file bad{"", true};
	q = kstrdup_quotable_file(&bad, GFP_KERNEL);
	EXPECT_STREQ(q, "<too_long>");
	kfree(q);

	host_fail_alloc_after(0);
	q = kstrdup_quotable_file(&f, GFP_KERNEL); // out of memory throughout: nothing, and no leak
	host_fail_alloc_after(-1);
	EXPECT_EQ(q, nullptr);
	host_fail_alloc_after(1);
	q = kstrdup_quotable_file(&f, GFP_KERNEL);
	host_fail_alloc_after(-1);
	EXPECT_EQ(q, nullptr);
}

TEST(Services, ManagedNameArray)
{
	device dev;
	long live = host_kmalloc_live();
	char **a = devm_kasprintf_strarray(&dev, "pin", 3);
	ASSERT_FALSE(IS_ERR(a));
	EXPECT_STREQ(a[2], "pin-2");
	EXPECT_EQ(a[3], nullptr);
	device_release_all(&dev);
	EXPECT_EQ(host_kmalloc_live(), live);

	for (long n = 0; n < 3; n++) {
		host_fail_alloc_after(n);
		a = devm_kasprintf_strarray(&dev, "pin", 3);
		host_fail_alloc_after(-1);
		EXPECT_EQ(PTR_ERR(a), -ENOMEM) << n;
		EXPECT_TRUE(dev.res.empty());
		EXPECT_EQ(host_kmalloc_live(), live) << n;
	}
}

TEST(Services, SeqBufPath)
{
	DECLARE_SEQ_BUF(s, 16);
	path p{"/dev/sda"};
	seq_buf_puts(&s, "at ");
	EXPECT_EQ(seq_buf_path(&s, &p, " "), 8);
	EXPECT_EQ(std::string(s.buffer, s.len), "at /dev/sda");

	path longer{"/a/much/longer/path"};
	EXPECT_EQ(seq_buf_path(&s, &longer, " "), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

const char *const_fmt(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *r = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return r;
}

TEST(Services, ConstFormatsShareConstants)
{
	static const char plain[] = "no conversions";
	static const char arg[] = "an argument";
	int dups = const_dups;
	EXPECT_EQ(const_fmt(plain), plain);
	EXPECT_EQ(const_fmt("%s", arg), arg);
	EXPECT_EQ(const_dups, dups + 2);

	const char *p = const_fmt("%s!", arg); // anything else is formatted
	EXPECT_STREQ(p, "an argument!");
	EXPECT_EQ(const_dups, dups + 2);
	kfree(p);
}

} // namespace
