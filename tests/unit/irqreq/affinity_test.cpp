// Setting a line's affinity: the online filter, force, the copy of the
// requested mask, and moves deferred to the next interrupt.
#include "irq_fixture.h"

#include <vorex/errno.h>

namespace {

struct cpumask chip_got;
int chip_calls_n, chip_ret;
bool chip_updates_effective = true;

int aff_set_affinity(struct irq_data *d, const struct cpumask *m, bool force)
{
	chip_calls_n++;
	cpumask_copy(&chip_got, m);
	if (chip_ret == 0 && chip_updates_effective)
		irq_data_update_effective_affinity(d, m);
	return chip_ret;
}

struct irq_chip aff_chip = {
	.name = "aff",
	.irq_set_affinity = aff_set_affinity,
};

struct cpumask mask_of(std::initializer_list<unsigned int> cpus)
{
	struct cpumask m;
	cpumask_clear(&m);
	for (unsigned int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

class Affinity : public IrqLine {
protected:
	void SetUp() override
	{
		make_line();
		irq_set_chip(irq, &aff_chip);
		aff_chip.flags = 0;
		chip_calls_n = 0;
		chip_ret = 0;
		chip_updates_effective = true;
	}
};

TEST_F(Affinity, OnlineFilterForceAndRequestedMaskKept)
{
	// Only CPU 0 is online.
	struct {
		const char *what;
		struct cpumask mask;
		bool force;
		int ret;
		struct cpumask chip_sees;
	} cases[] = {
		{"offline only", mask_of({1}), false, -EINVAL, {}},
		{"offline only, forced", mask_of({1}), true, 0, mask_of({1})},
		{"online and offline", mask_of({0, 1}), false, 0, mask_of({0})},
	};
	for (auto &c : cases) {
		chip_calls_n = 0;
		EXPECT_EQ(__irq_set_affinity(irq, &c.mask, c.force), c.ret) << c.what;
		EXPECT_EQ(chip_calls_n, c.ret ? 0 : 1) << c.what;
		if (!c.ret) {
			EXPECT_TRUE(cpumask_equal(&chip_got, &c.chip_sees)) << c.what;
			// The requested mask is what the line keeps, not the filtered one.
			EXPECT_TRUE(cpumask_equal(&desc->irq_common_data.affinity, &c.mask)) << c.what;
		}
		EXPECT_TRUE(irqd_affinity_was_set(&desc->irq_data)) << c.what;
	}
	EXPECT_EQ(irq_set_affinity(0x7ffffff0, cpu_online_mask), -EINVAL);
}

TEST_F(Affinity, BusyOrDeferredChipMakesMovePending)
{
	struct cpumask m = mask_of({0});
	chip_ret = -EBUSY;
	EXPECT_EQ(irq_set_affinity(irq, &m), 0);
	EXPECT_TRUE(irqd_is_setaffinity_pending(&desc->irq_data));
	EXPECT_TRUE(cpumask_equal(&desc->pending_mask, &m));

	// The move is made from the interrupt path, lock held, and kept pending while busy.
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_move_masked_irq(&desc->irq_data);
	EXPECT_TRUE(irqd_is_setaffinity_pending(&desc->irq_data));
	chip_ret = 0;
	irq_move_masked_irq(&desc->irq_data);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	EXPECT_FALSE(irqd_is_setaffinity_pending(&desc->irq_data));
	EXPECT_TRUE(cpumask_empty(&desc->pending_mask));
	EXPECT_TRUE(cpumask_equal(&desc->irq_common_data.affinity, &m));

	// A deferred-move chip is not called at all until then.
	aff_chip.flags = IRQCHIP_MOVE_DEFERRED;
	chip_calls_n = 0;
	EXPECT_EQ(irq_set_affinity(irq, &m), 0);
	EXPECT_EQ(chip_calls_n, 0);
	EXPECT_TRUE(irqd_is_setaffinity_pending(&desc->irq_data));
}

TEST_F(Affinity, ChipWithoutAffinityOrEffectiveMask)
{
	struct cpumask m = mask_of({0});
	irq_set_chip(irq, &rec_chip);
	EXPECT_EQ(irq_set_affinity(irq, &m), -EINVAL);
	EXPECT_EQ(irq_can_set_affinity(irq), 0);

	irq_set_chip(irq, &aff_chip);
	EXPECT_EQ(irq_can_set_affinity(irq), 1);
	chip_updates_effective = false;
	cpumask_clear(&desc->irq_common_data.effective_affinity);
	std::string log = log_of([&] { EXPECT_EQ(irq_set_affinity(irq, &m), 0); });
	EXPECT_TRUE(has(log, "genirq: irq_chip aff did not update eff. affinity mask of irq")) << log;
}

} // namespace
