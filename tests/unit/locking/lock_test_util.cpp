#include "lock_test_util.h"

bool wait_until(const std::function<bool()> &pred)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::yield();
	}
	return true;
}

std::thread on_cpu(int cpu, std::function<void()> fn)
{
	return std::thread([cpu, fn] {
		host_set_cpu(cpu);
		fn();
	});
}
