// The vector domain against the real vector matrix: allocation policies,
// activation and deactivation, moves with their cleanup (held while the old
// vector is pending in IRR), managed interrupts, legacy vectors and the
// per-CPU vector table. The domain container around it is a small fixture.
#include <gtest/gtest.h>

#include <string>

#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqdomain.h>
#include <vorex/jiffies.h>
#include <vorex/msi.h>
#include <vorex/timer.h>

#include "host_shim.h"

#include "../../../arch/x86/kernel/apic/vector_internal.h"

/* ---- The domain container and its neighbours ---- */

static constexpr unsigned int NR_TEST_IRQS = 64;
static struct irq_desc descs[NR_TEST_IRQS];

static struct irq_domain fake_domain;
static unsigned int nr_irqs_now = NR_TEST_IRQS;

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	return virq < NR_TEST_IRQS ? &descs[virq].irq_data : nullptr;
}
struct irq_data *irq_get_irq_data(unsigned int irq) { return irq_domain_get_irq_data(nullptr, irq); }
struct irq_desc *irq_to_desc(unsigned int irq) { return irq < NR_TEST_IRQS ? &descs[irq] : nullptr; }
void irq_domain_reset_irq_data(struct irq_data *d)
{
	d->hwirq = 0;
	d->chip = nullptr;
	d->chip_data = nullptr;
}
struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int, int, const char *, phys_addr_t *)
{
	static struct fwnode_handle fn;
	return &fn;
}
struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info)
{
	fake_domain.ops = info->ops;
	return &fake_domain;
}
static struct irq_domain *default_domain;
void irq_set_default_domain(struct irq_domain *d) { default_domain = d; }
extern "C" unsigned int irq_get_nr_irqs(void) { return nr_irqs_now; }
extern "C" unsigned int irq_set_nr_irqs(unsigned int nr) { return nr_irqs_now = nr; }
static int moves_done;
void __irq_move_irq(struct irq_data *) { moves_done++; }

struct cpumask __cpu_online_mask, __cpu_present_mask;
DECLARE_BITMAP(system_vectors, NR_VECTORS);
volatile unsigned long jiffies;
int disable_apic;
int nr_ioapics;
u32 gsi_top;
unsigned long io_apic_irqs;
int arch_early_ioapic_init(void) { return 0; }
static int pic_probe(void) { return 16; }
static struct legacy_pic test_pic = { .nr_legacy_irqs = 16, .probe = pic_probe };
struct legacy_pic *legacy_pic = &test_pic;

/* ---- Timers: queued ones are recorded and run by the test ---- */

static struct timer_list *armed[HOST_NR_CPUS];
void add_timer_on(struct timer_list *timer, int cpu)
{
	timer->entry.pprev = reinterpret_cast<struct hlist_node **>(timer);
	armed[cpu] = timer;
}
int try_to_del_timer_sync(struct timer_list *timer)
{
	bool was = timer_pending(timer);
	timer->entry.pprev = nullptr;
	for (auto &a : armed)
		if (a == timer)
			a = nullptr;
	return was;
}
// Runs the timer queued on a CPU, on that CPU.
static bool run_timer(int cpu)
{
	struct timer_list *t = armed[cpu];
	if (!t)
		return false;
	armed[cpu] = nullptr;
	t->entry.pprev = nullptr;
	host_set_cpu(cpu);
	t->function(t);
	host_set_cpu(0);
	return true;
}

/* ---- A recording APIC driver: IPIs, EOIs, the IRR, vector updates ---- */

struct sent_ipi {
	int cpu, vector;
};
static std::vector<sent_ipi> ipis;
static int eois;
static u32 irr[HOST_NR_CPUS][8];
static std::vector<std::tuple<unsigned int, unsigned int, bool>> updates;

static void rec_send_IPI(int cpu, int vector) { ipis.push_back({ cpu, vector }); }
static void rec_eoi(void) { eois++; }
static u32 rec_read(u32 reg)
{
	if (reg >= APIC_IRR && reg < APIC_IRR + 0x80)
		return irr[smp_processor_id()][(reg - APIC_IRR) / 0x10];
	return 0;
}
static void rec_write(u32, u32) {}
static u32 rec_calc_dest(unsigned int cpu) { return 0x100 + cpu; }
static void rec_update_vector(unsigned int cpu, unsigned int vector, bool set) { updates.emplace_back(cpu, vector, set); }

static struct apic rec_apic = {
	.eoi = rec_eoi, .write = rec_write, .read = rec_read, .send_IPI = rec_send_IPI,
	.calc_dest_apicid = rec_calc_dest, .max_apic_id = 0xFE, .update_vector = rec_update_vector, .name = "recording",
};
struct apic *apic = &rec_apic;
struct apic_call_table apic_calls = { .eoi = rec_eoi, .write = rec_write, .read = rec_read, .send_IPI = rec_send_IPI };
const struct fwnode_operations irqchip_fwnode_ops = {};

static void set_irr(int cpu, unsigned int vector, bool on)
{
	if (on)
		irr[cpu][vector / 32] |= 1u << (vector % 32);
	else
		irr[cpu][vector / 32] &= ~(1u << (vector % 32));
}

/* ---- Fixture ---- */

static bool domain_ready;

class VectorDomain : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_set_cpu(0);
		for (unsigned int cpu = 0; cpu < 4; cpu++) {
			cpumask_set_cpu(cpu, &__cpu_online_mask);
			cpumask_set_cpu(cpu, &__cpu_present_mask);
		}
		for (unsigned int i = 0; i < NR_TEST_IRQS; i++) {
			descs[i].irq_data.irq = i;
			descs[i].irq_data.common = &descs[i].irq_common_data;
		}
		for (unsigned int v = FIRST_SYSTEM_VECTOR; v < NR_VECTORS; v++)
			set_bit(static_cast<int>(v), system_vectors);
		ASSERT_EQ(arch_early_irq_init(), 0);
		ASSERT_EQ(default_domain, x86_vector_domain);
		lapic_assign_system_vectors();
		for (int cpu = 1; cpu < 4; cpu++) {
			host_set_cpu(cpu);
			lock_vector_lock();
			lapic_online();
			unlock_vector_lock();
		}
		host_set_cpu(0);
		domain_ready = true;
	}

	void SetUp() override
	{
		ASSERT_TRUE(domain_ready);
		host_set_cpu(0);
		ipis.clear();
		updates.clear();
		memset(irr, 0, sizeof(irr));
	}

	// Allocates irq in the domain: with a mask (or none) and flags.
	int alloc(unsigned int irq, const struct cpumask *mask, u32 flags = 0)
	{
		struct irq_alloc_info info;
		init_irq_alloc_info(&info, mask);
		info.flags = flags;
		if (mask)
			cpumask_copy(&descs[irq].irq_common_data.affinity, mask);
		return x86_vector_domain->ops->alloc(x86_vector_domain, irq, 1, &info);
	}
	void free_irq_vec(unsigned int irq)
	{
		x86_vector_domain->ops->free(x86_vector_domain, irq, 1);
		descs[irq].irq_common_data.state_use_accessors = 0;
	}
	int activate(unsigned int irq, bool reserve = false)
	{
		int r = x86_vector_domain->ops->activate(x86_vector_domain, &descs[irq].irq_data, reserve);
		if (!r)
			irqd_set_is_activated(&descs[irq].irq_data);
		return r;
	}
	int set_affinity(unsigned int irq, std::initializer_list<unsigned int> cpus)
	{
		struct cpumask m;
		cpumask_clear(&m);
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &m);
		return descs[irq].irq_data.chip->irq_set_affinity(&descs[irq].irq_data, &m, false);
	}
	struct apic_chip_data *cd(unsigned int irq)
	{
		return static_cast<struct apic_chip_data *>(descs[irq].irq_data.chip_data);
	}
	static struct cpumask mask_of(std::initializer_list<unsigned int> cpus)
	{
		struct cpumask m;
		cpumask_clear(&m);
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &m);
		return m;
	}
};

TEST_F(VectorDomain, AllocationWithAMaskAssignsAVectorAndTheTable)
{
	struct cpumask m = mask_of({ 2 });
	ASSERT_EQ(alloc(20, &m), 0);
	auto *a = cd(20);
	EXPECT_EQ(a->cpu, 2u);
	EXPECT_GE(a->vector, unsigned(FIRST_EXTERNAL_VECTOR));
	EXPECT_LT(a->vector, unsigned(FIRST_SYSTEM_VECTOR));
	EXPECT_EQ(per_cpu(vector_irq, 2)[a->vector], &descs[20]);
	EXPECT_EQ(irq_cfg(20)->vector, a->vector);
	EXPECT_EQ(irq_cfg(20)->dest_apicid, 0x102u);
	EXPECT_TRUE(cpumask_test_cpu(2, irq_data_get_effective_affinity_mask(&descs[20].irq_data)));
	EXPECT_EQ(descs[20].irq_data.chip->name, std::string("APIC"));

	unsigned int v = a->vector;
	free_irq_vec(20);
	EXPECT_EQ(per_cpu(vector_irq, 2)[v], VECTOR_SHUTDOWN) << "a late interrupt finds the slot shut down";
	EXPECT_EQ(descs[20].irq_data.chip_data, nullptr);
	per_cpu(vector_irq, 2)[v] = VECTOR_UNUSED;
}

TEST_F(VectorDomain, MoveKeepsTheOldVectorUntilCleanupAndRefusesASecondMove)
{
	struct cpumask m = mask_of({ 1 });
	ASSERT_EQ(alloc(21, &m), 0);
	ASSERT_EQ(activate(21), 0);
	auto *a = cd(21);
	unsigned int oldv = a->vector;

	// A set that already holds the CPU changes nothing.
	EXPECT_EQ(set_affinity(21, { 1, 3 }), 0);
	EXPECT_EQ(a->cpu, 1u);
	EXPECT_EQ(a->vector, oldv);
	EXPECT_FALSE(a->move_in_progress);

	ASSERT_EQ(set_affinity(21, { 3 }), 0);
	unsigned int newv = a->vector;
	EXPECT_EQ(a->cpu, 3u);
	EXPECT_TRUE(a->move_in_progress);
	EXPECT_EQ(a->prev_vector, oldv);
	EXPECT_EQ(a->prev_cpu, 1u);
	EXPECT_EQ(per_cpu(vector_irq, 1)[oldv], &descs[21]) << "the old vector stays live";
	EXPECT_EQ(per_cpu(vector_irq, 3)[newv], &descs[21]);

	// Second move before the first interrupt on the new vector.
	EXPECT_EQ(set_affinity(21, { 2 }), -EBUSY);

	// An acknowledgement on the old CPU does not end the move.
	host_set_cpu(1);
	apic_ack_edge(&descs[21].irq_data);
	EXPECT_TRUE(a->move_in_progress);
	EXPECT_EQ(armed[1], nullptr);

	// The first interrupt on the new CPU queues the cleanup on the old one.
	host_set_cpu(3);
	apic_ack_edge(&descs[21].irq_data);
	host_set_cpu(0);
	EXPECT_FALSE(a->move_in_progress);
	EXPECT_NE(armed[1], nullptr);
	EXPECT_EQ(set_affinity(21, { 2 }), -EBUSY) << "queued for cleanup";

	// Still pending in the old CPU's IRR: cleanup waits a jiffy at a time.
	set_irr(1, oldv, true);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(run_timer(1));
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("Moved interrupt pending in old target APIC 21"), std::string::npos) << log;
	EXPECT_EQ(per_cpu(vector_irq, 1)[oldv], &descs[21]);
	EXPECT_EQ(a->prev_vector, oldv);
	EXPECT_NE(armed[1], nullptr) << "re-armed";

	set_irr(1, oldv, false);
	updates.clear();
	EXPECT_TRUE(run_timer(1));
	EXPECT_EQ(per_cpu(vector_irq, 1)[oldv], VECTOR_UNUSED);
	EXPECT_EQ(a->prev_vector, 0u);
	EXPECT_EQ(armed[1], nullptr);
	ASSERT_EQ(updates.size(), 1u);
	EXPECT_EQ(updates[0], std::make_tuple(1u, oldv, false));

	// Now a new move is allowed.
	EXPECT_EQ(set_affinity(21, { 2 }), 0);
	EXPECT_EQ(a->cpu, 2u);
	free_irq_vec(21);
}

TEST_F(VectorDomain, OfflineCpuFreesPendingCleanupWithoutLookingAtIrr)
{
	struct cpumask m = mask_of({ 1 });
	ASSERT_EQ(alloc(22, &m), 0);
	ASSERT_EQ(activate(22), 0);
	auto *a = cd(22);
	unsigned int oldv = a->vector;
	ASSERT_EQ(set_affinity(22, { 2 }), 0);
	host_set_cpu(2);
	apic_ack_edge(&descs[22].irq_data);

	set_irr(1, oldv, true);
	host_set_cpu(1);
	lapic_offline();
	EXPECT_EQ(per_cpu(vector_irq, 1)[oldv], VECTOR_UNUSED);
	EXPECT_EQ(a->prev_vector, 0u);
	EXPECT_EQ(armed[1], nullptr);
	lock_vector_lock();
	lapic_online();
	unlock_vector_lock();
	host_set_cpu(0);
	free_irq_vec(22);
}

TEST_F(VectorDomain, ReservationModeUsesThePlaceholderUntilActivated)
{
	ASSERT_EQ(alloc(23, nullptr), 0);
	auto *a = cd(23);
	EXPECT_TRUE(a->has_reserved);
	EXPECT_TRUE(a->can_reserve);
	EXPECT_EQ(a->vector, 0u);
	EXPECT_EQ(irq_cfg(23)->vector, unsigned(MANAGED_IRQ_SHUTDOWN_VECTOR));

	// Activation with "reserve" keeps the placeholder.
	ASSERT_EQ(activate(23, true), 0);
	EXPECT_EQ(irq_cfg(23)->vector, unsigned(MANAGED_IRQ_SHUTDOWN_VECTOR));

	cpumask_copy(&descs[23].irq_common_data.affinity, cpu_online_mask);
	ASSERT_EQ(activate(23), 0);
	EXPECT_FALSE(a->has_reserved);
	EXPECT_NE(a->vector, 0u);
	EXPECT_NE(a->vector, unsigned(MANAGED_IRQ_SHUTDOWN_VECTOR));
	unsigned int v = a->vector, cpu = a->cpu;
	EXPECT_EQ(per_cpu(vector_irq, cpu)[v], &descs[23]);

	x86_vector_domain->ops->deactivate(x86_vector_domain, &descs[23].irq_data);
	EXPECT_TRUE(a->has_reserved);
	EXPECT_EQ(a->vector, 0u);
	EXPECT_EQ(irq_cfg(23)->vector, unsigned(MANAGED_IRQ_SHUTDOWN_VECTOR));
	EXPECT_EQ(per_cpu(vector_irq, cpu)[v], VECTOR_SHUTDOWN);
	per_cpu(vector_irq, cpu)[v] = VECTOR_UNUSED;
	free_irq_vec(23);
}

TEST_F(VectorDomain, ManagedInterruptWithoutOnlineCpuStaysOnThePlaceholder)
{
	struct cpumask m = mask_of({ 5, 6 });	// not online
	irqd_set_affinity_is_managed(&descs[24].irq_data);
	ASSERT_EQ(alloc(24, &m), 0);
	EXPECT_TRUE(cd(24)->is_managed);

	EXPECT_EQ(activate(24, true), 0);
	EXPECT_EQ(irq_cfg(24)->vector, unsigned(MANAGED_IRQ_SHUTDOWN_VECTOR));

	testing::internal::CaptureStderr();
	EXPECT_EQ(activate(24), -EINVAL);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("Managed startup for irq 24, but no CPU"), std::string::npos) << log;
	free_irq_vec(24);

	// With an online CPU in its affinity it gets a managed vector there.
	m = mask_of({ 3 });
	irqd_set_affinity_is_managed(&descs[25].irq_data);
	ASSERT_EQ(alloc(25, &m), 0);
	ASSERT_EQ(activate(25), 0);
	EXPECT_EQ(cd(25)->cpu, 3u);
	EXPECT_NE(cd(25)->vector, unsigned(MANAGED_IRQ_SHUTDOWN_VECTOR));
	free_irq_vec(25);
}

TEST_F(VectorDomain, LegacyInterruptsAndTheSystemVectors)
{
	struct cpumask m = mask_of({ 0 });

	// The cascade has no legacy vector.
	EXPECT_EQ(alloc(2, &m, X86_IRQ_ALLOC_LEGACY), -EINVAL);

	// A legacy interrupt not yet activated is handled like a new one.
	ASSERT_EQ(alloc(4, &m, X86_IRQ_ALLOC_LEGACY), 0);
	EXPECT_TRUE(cd(4)->can_reserve);
	EXPECT_EQ(cd(4)->cpu, 0u);
	free_irq_vec(4);

	// No vector is ever handed out from the system range or the
	// placeholder, even when every CPU is asked for many.
	for (unsigned int irq = 30; irq < NR_TEST_IRQS; irq++) {
		struct cpumask all = mask_of({ 0, 1, 2, 3 });
		ASSERT_EQ(alloc(irq, &all), 0);
		EXPECT_LT(cd(irq)->vector, unsigned(FIRST_SYSTEM_VECTOR));
		EXPECT_NE(cd(irq)->vector, unsigned(ISA_IRQ_VECTOR(2)));
	}
	for (unsigned int irq = 30; irq < NR_TEST_IRQS; irq++)
		free_irq_vec(irq);
}

TEST_F(VectorDomain, RetriggerSendsTheVectorToItsCpu)
{
	struct cpumask m = mask_of({ 2 });
	ASSERT_EQ(alloc(26, &m), 0);
	EXPECT_EQ(descs[26].irq_data.chip->irq_retrigger(&descs[26].irq_data), 1);
	ASSERT_EQ(ipis.size(), 1u);
	EXPECT_EQ(ipis[0].cpu, 2);
	EXPECT_EQ(ipis[0].vector, int(cd(26)->vector));
	free_irq_vec(26);
}

TEST_F(VectorDomain, MsiMessageCarriesDestinationAndVector)
{
	struct cpumask m = mask_of({ 3 });
	ASSERT_EQ(alloc(27, &m), 0);
	struct msi_msg msg;
	descs[27].irq_data.chip->irq_compose_msi_msg(&descs[27].irq_data, &msg);
	// Destination 0x103 (the driver's ID for CPU 3): bits 0-7 only.
	EXPECT_EQ(msg.address_lo, 0xFEE00000u | (0x03u << 12));
	EXPECT_EQ(msg.address_hi, 0u);
	EXPECT_EQ(msg.data, cd(27)->vector);
	free_irq_vec(27);

	// Extended destination IDs: bits 8-14 in address bits 5-11; the IOMMU's
	// form puts bits 8-31 in the high word.
	struct irq_cfg cfg = { 0x1234, 0x41 };
	x86_msi_msg_ext_dest_id = true;
	__irq_msi_compose_msg(&cfg, &msg, false);
	x86_msi_msg_ext_dest_id = false;
	EXPECT_EQ(msg.address_lo, 0xFEE00000u | (0x34u << 12) | (0x12u << 5));
	cfg.dest_apicid = 0x12345;
	__irq_msi_compose_msg(&cfg, &msg, true);
	EXPECT_EQ(msg.address_hi, 0x00012300u);
	EXPECT_EQ(msg.address_lo, 0xFEE00000u | (0x45u << 12));
}
