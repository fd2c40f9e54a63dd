// What the printk host tests share: fake consoles and record access.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <vorex/console.h>

#include "../../../kernel/printk/internal.h"

// A legacy console keeping what it was given.
struct fake_console {
	struct console con = {};
	std::mutex m;
	std::string out;
	unsigned int write_delay_us = 0;
	int setup_calls = 0;
	int setup_ret = 0;
	std::string setup_options;

	fake_console(const char *name, short flags, short index = -1, bool with_device = false);
	std::string text();
	bool registered() const { return !hlist_unhashed(&con.node); }
};

// Boot memory for the log: every request, and whether to fail.
struct memblock_request {
	size_t size;
	size_t align;
};
extern std::vector<memblock_request> memblock_requests;
extern bool memblock_fail;

// One record read back.
struct log_record {
	uint64_t seq;
	int level;
	unsigned int flags;
	unsigned int facility;
	uint32_t caller_id;
	std::string text;
};
bool read_record(struct printk_ringbuffer *rb, uint64_t seq, log_record *out);
// Every readable record's text from seq on.
std::vector<std::string> record_texts(struct printk_ringbuffer *rb, uint64_t seq);
