// The surroundings of the kernel log on the host.
#include "printk_fakes.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vorex/start_kernel.h>

enum system_states system_state = SYSTEM_BOOTING;
// State of the panic and oops code.
bool panic_triggering_all_cpu_backtrace;
int oops_in_progress;

// Trace events record nothing.
extern "C" void trace_console(const char *text, size_t len) {}

std::vector<memblock_request> memblock_requests;
bool memblock_fail;

void *memblock_alloc(size_t size, size_t align)
{
	memblock_requests.push_back({ size, align });
	if (memblock_fail)
		return nullptr;
	void *p = aligned_alloc(align, (size + align - 1) / align * align);
	memset(p, 0, size);
	return p;
}

void memblock_free(void *ptr, size_t size)
{
	free(ptr);
}

static void fake_write(struct console *con, const char *s, unsigned int n)
{
	auto *fc = static_cast<fake_console *>(con->data);
	if (fc->write_delay_us)
		usleep(fc->write_delay_us);
	std::lock_guard<std::mutex> g(fc->m);
	fc->out.append(s, n);
}

static int fake_setup(struct console *con, char *options)
{
	auto *fc = static_cast<fake_console *>(con->data);
	fc->setup_calls++;
	fc->setup_options = options ? options : "(none)";
	return fc->setup_ret;
}

static struct tty_driver *fake_device(struct console *con, int *index)
{
	*index = con->index;
	return nullptr;
}

fake_console::fake_console(const char *name, short flags, short index, bool with_device)
{
	strncpy(con.name, name, sizeof(con.name) - 1);
	con.write = fake_write;
	con.setup = fake_setup;
	if (with_device)
		con.device = fake_device;
	con.flags = flags;
	con.index = index;
	con.data = this;
}

std::string fake_console::text()
{
	std::lock_guard<std::mutex> g(m);
	return out;
}

bool read_record(struct printk_ringbuffer *rb, uint64_t seq, log_record *out)
{
	struct printk_info info;
	static char buf[4096];
	struct printk_record r;

	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	if (!prb_read_valid(rb, seq, &r))
		return false;
	out->seq = info.seq;
	out->level = info.level;
	out->flags = info.flags;
	out->facility = info.facility;
	out->caller_id = info.caller_id;
	out->text.assign(buf, info.text_len);
	return true;
}

std::vector<std::string> record_texts(struct printk_ringbuffer *rb, uint64_t seq)
{
	std::vector<std::string> v;
	log_record r;
	while (read_record(rb, seq, &r)) {
		v.push_back(r.text);
		seq = r.seq + 1;
	}
	return v;
}
