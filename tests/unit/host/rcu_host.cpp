// Host stand-in for RCU, real enough for concurrency tests.
//
// Every reader thread registers a sequence word: odd while it is inside a
// read-side critical section. synchronize_rcu snapshots the words and waits
// until each reader that was inside when it started has moved on. Sequentially
// consistent fences on both sides order the reader's loads after its entry
// and the updater's unpublishing before its snapshot.
//
// call_rcu queues the callback; a background thread waits for a grace period
// and then runs the queued callbacks in order, as softirq context would on
// another processor. rcu_barrier waits for every callback queued before it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

#include "host_shim.h"

#include <vorex/rcupdate.h>

namespace {

struct rcu_reader {
	std::atomic<uint64_t> seq{0};
	int nesting = 0;
	bool dead = false;
};

// Never destroyed: the callback thread may outlive static destructors.
struct rcu_state {
	std::mutex readers_lock;
	std::vector<rcu_reader *> readers;

	std::mutex cb_lock;
	std::condition_variable cb_wake;
	std::condition_variable cb_done;
	rcu_head *cb_head = nullptr;
	rcu_head **cb_tail = &cb_head;
	uint64_t cb_queued = 0;
	uint64_t cb_completed = 0;
	bool cb_thread_started = false;
};

rcu_state &state()
{
	static rcu_state *s = new rcu_state;
	return *s;
}

struct reader_slot {
	rcu_reader *r = nullptr;
	~reader_slot()
	{
		if (!r)
			return;
		if (r->nesting) {
			fprintf(stderr, "rcu_host: thread exits inside an RCU read-side critical section\n");
			abort();
		}
		std::lock_guard<std::mutex> g(state().readers_lock);
		r->dead = true;
	}
};

thread_local reader_slot this_reader;

rcu_reader *current_reader()
{
	if (!this_reader.r) {
		rcu_state &s = state();
		std::lock_guard<std::mutex> g(s.readers_lock);
		for (rcu_reader *r : s.readers)
			if (r->dead) {
				r->dead = false;
				this_reader.r = r;
				return r;
			}
		this_reader.r = new rcu_reader;
		s.readers.push_back(this_reader.r);
	}
	return this_reader.r;
}

void callback_thread()
{
	rcu_state &s = state();
	for (;;) {
		rcu_head *batch;
		uint64_t n = 0;
		{
			std::unique_lock<std::mutex> g(s.cb_lock);
			s.cb_wake.wait(g, [&] { return s.cb_head != nullptr; });
			batch = s.cb_head;
			s.cb_head = nullptr;
			s.cb_tail = &s.cb_head;
		}
		synchronize_rcu();
		while (batch) {
			rcu_head *next = batch->next;
			batch->func(batch);
			batch = next;
			n++;
		}
		{
			std::lock_guard<std::mutex> g(s.cb_lock);
			s.cb_completed += n;
		}
		s.cb_done.notify_all();
	}
}

} // namespace

int host_rcu_read_depth() { return this_reader.r ? this_reader.r->nesting : 0; }

extern "C" void rcu_read_lock(void)
{
	rcu_reader *r = current_reader();
	if (r->nesting++ == 0) {
		r->seq.fetch_add(1, std::memory_order_seq_cst);
		std::atomic_thread_fence(std::memory_order_seq_cst);
	}
}

extern "C" void rcu_read_unlock(void)
{
	rcu_reader *r = current_reader();
	if (r->nesting <= 0) {
		fprintf(stderr, "rcu_host: unbalanced rcu_read_unlock\n");
		abort();
	}
	if (--r->nesting == 0)
		r->seq.fetch_add(1, std::memory_order_seq_cst);
}

extern "C" void synchronize_rcu(void)
{
	if (host_rcu_read_depth()) {
		fprintf(stderr, "rcu_host: synchronize_rcu inside a read-side critical section\n");
		abort();
	}
	std::atomic_thread_fence(std::memory_order_seq_cst);
	std::vector<std::pair<rcu_reader *, uint64_t>> waiting;
	rcu_state &s = state();
	{
		std::lock_guard<std::mutex> g(s.readers_lock);
		for (rcu_reader *r : s.readers) {
			uint64_t seq = r->seq.load(std::memory_order_seq_cst);
			if (seq & 1)
				waiting.emplace_back(r, seq);
		}
	}
	// Reader records are never freed, so waiting on them needs no lock.
	for (auto &[r, seq] : waiting)
		while (r->seq.load(std::memory_order_seq_cst) == seq)
			sched_yield();
	std::atomic_thread_fence(std::memory_order_seq_cst);
}

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	rcu_state &s = state();
	head->func = func;
	head->next = nullptr;
	{
		std::lock_guard<std::mutex> g(s.cb_lock);
		*s.cb_tail = head;
		s.cb_tail = &head->next;
		s.cb_queued++;
		if (!s.cb_thread_started) {
			s.cb_thread_started = true;
			std::thread(callback_thread).detach();
		}
	}
	s.cb_wake.notify_one();
}

extern "C" void rcu_barrier(void)
{
	rcu_state &s = state();
	std::unique_lock<std::mutex> g(s.cb_lock);
	uint64_t target = s.cb_queued;
	s.cb_done.wait(g, [&] { return s.cb_completed >= target; });
}
