// Notifier chains: order, stopping, unique priorities, the robust call,
// error numbers through results, and the die chain.
#include <gtest/gtest.h>

#include <string>

#include <vorex/errno.h>
#include <vorex/kdebug.h>
#include <vorex/notifier.h>

#include "host_shim.h"

namespace {

std::string calls;

struct Block {
	notifier_block nb;
	char name;
	int result;
	unsigned long last_action = 0;
};

int record(notifier_block *nb, unsigned long action, void *)
{
	Block *b = reinterpret_cast<Block *>(nb);
	calls += b->name;
	b->last_action = action;
	return b->result;
}

Block block(char name, int prio, int result = NOTIFY_OK)
{
	return Block{ { record, nullptr, prio }, name, result };
}

TEST(Notifier, PriorityOrderAndStop)
{
	RAW_NOTIFIER_HEAD(chain);
	Block a = block('a', 0), b = block('b', 10), c = block('c', 0), d = block('d', -5);
	for (Block *x : { &a, &b, &c, &d })
		ASSERT_EQ(raw_notifier_chain_register(&chain, &x->nb), 0);

	// Higher priority first; equal priorities in registration order.
	calls.clear();
	EXPECT_EQ(raw_notifier_call_chain(&chain, 7, nullptr), NOTIFY_OK);
	EXPECT_EQ(calls, "bacd");

	// A result with the stop bit ends the walk and is the answer.
	a.result = NOTIFY_BAD;
	calls.clear();
	EXPECT_EQ(raw_notifier_call_chain(&chain, 7, nullptr), 0x8002);
	EXPECT_EQ(calls, "ba");
	EXPECT_EQ(notifier_to_errno(0x8002), -1);

	// Registering twice warns and fails; removing an absent block fails.
	int warns = host_warn_count();
	EXPECT_EQ(raw_notifier_chain_register(&chain, &c.nb), -EEXIST);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(raw_notifier_chain_unregister(&chain, &a.nb), 0);
	EXPECT_EQ(raw_notifier_chain_unregister(&chain, &a.nb), -ENOENT);
	calls.clear();
	raw_notifier_call_chain(&chain, 7, nullptr);
	EXPECT_EQ(calls, "bcd");
}

TEST(Notifier, EmptyChainAndUniquePriority)
{
	static ATOMIC_NOTIFIER_HEAD(chain);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&chain));
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);

	Block a = block('a', 3), b = block('b', 3), c = block('c', 4);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&chain, &b.nb), -EBUSY);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&chain, &c.nb), 0);
	EXPECT_FALSE(atomic_notifier_call_chain_is_empty(&chain));
	calls.clear();
	atomic_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_EQ(calls, "ca");
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &c.nb), 0);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&chain));
}

TEST(Notifier, RobustCallUndoesTheBlocksThatRan)
{
	RAW_NOTIFIER_HEAD(chain);
	Block a = block('a', 3), b = block('b', 2), c = block('c', 1, notifier_from_errno(-ENOMEM)),
	      d = block('d', 0);
	for (Block *x : { &a, &b, &c, &d })
		raw_notifier_chain_register(&chain, &x->nb);

	calls.clear();
	int ret = raw_notifier_call_chain_robust(&chain, 1, 2, nullptr);
	EXPECT_EQ(notifier_to_errno(ret), -ENOMEM);
	// Up a, b, c (refuses); down a, b only.
	EXPECT_EQ(calls, "abcab");
	EXPECT_EQ(a.last_action, 2u);
	EXPECT_EQ(c.last_action, 1u);
	EXPECT_EQ(d.last_action, 0u);
}

TEST(Notifier, ErrnoRoundTrip)
{
	for (int e : { -1, -EINVAL, -ENOMEM, -EBUSY })
		EXPECT_EQ(notifier_to_errno(notifier_from_errno(e)), e);
	EXPECT_EQ(notifier_from_errno(0), NOTIFY_OK);
	EXPECT_EQ(notifier_to_errno(NOTIFY_OK), 0);
	EXPECT_EQ(notifier_to_errno(NOTIFY_STOP), 0);
}

TEST(Notifier, DieChainArguments)
{
	static die_args seen;
	static notifier_block nb = { [](notifier_block *, unsigned long val, void *data) {
					    seen = *static_cast<die_args *>(data);
					    return val == DIE_OOPS ? NOTIFY_STOP : NOTIFY_DONE;
				    },
				     nullptr, 0 };
	ASSERT_EQ(register_die_notifier(&nb), 0);
	pt_regs *regs = reinterpret_cast<pt_regs *>(0x1000);
	EXPECT_EQ(notify_die(DIE_OOPS, "oops", regs, 5, 13, 11), NOTIFY_STOP);
	EXPECT_EQ(seen.regs, regs);
	EXPECT_STREQ(seen.str, "oops");
	EXPECT_EQ(seen.err, 5);
	EXPECT_EQ(seen.trapnr, 13);
	EXPECT_EQ(seen.signr, 11);
	EXPECT_EQ(notify_die(DIE_TRAP, "trap", regs, 0, 3, 5), NOTIFY_DONE);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
}

} // namespace
