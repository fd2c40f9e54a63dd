// Domains: reverse map, firmware-specification mappings, legacy ranges,
// naming, and hierarchies with trimming, rollback and activation order.
#include "irq_fixture.h"

#include <algorithm>
#include <cstring>

#include <vorex/errno.h>

namespace {

std::vector<std::string> calls;

int map_ret;
int rec_map(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	if (map_ret)
		return map_ret;
	irq_set_chip_and_handler(virq, &rec_chip, handle_edge_irq);
	return 0;
}

const struct irq_domain_ops plain_ops = {
	.map = rec_map,
	.translate = irq_domain_translate_twocell,
};

TEST(IrqDomain, ReverseMapLinearBelowSizeTreeAbove)
{
	struct irq_domain_info info = {};
	info.size = 4;
	info.hwirq_max = 64;
	info.ops = &plain_ops;
	struct irq_domain *d = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(d));

	unsigned int below = irq_create_mapping(d, 3), at = irq_create_mapping(d, 4);
	ASSERT_NE(below, 0u);
	ASSERT_NE(at, 0u);
	EXPECT_EQ(d->revmap[3], irq_get_irq_data(below));
	EXPECT_EQ(radix_tree_lookup(&d->revmap_tree, 3), nullptr);
	EXPECT_EQ(radix_tree_lookup(&d->revmap_tree, 4), irq_get_irq_data(at));
	EXPECT_EQ(irq_find_mapping(d, 3), below);
	EXPECT_EQ(irq_find_mapping(d, 4), at);
	EXPECT_EQ(irq_create_mapping(d, 4), at);
	EXPECT_EQ(d->mapcount, 2u);

	// Too large a hwirq is refused.
	int warns = host_warn_count();
	std::string log = log_of([&] { EXPECT_EQ(irq_create_mapping(d, 64), 0u); });
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_TRUE(has(log, "hwirq 0x40 is too large for")) << log;

	irq_dispose_mapping(below);
	irq_dispose_mapping(at);
	EXPECT_EQ(irq_find_mapping(d, 4), 0u);
	EXPECT_EQ(irq_to_desc(at), nullptr);
	EXPECT_EQ(d->mapcount, 0u);
	irq_domain_remove(d);
}

TEST(IrqDomain, MapRefusalFailsAssociation)
{
	struct irq_domain_info info = {};
	info.size = 8;
	info.hwirq_max = 8;
	info.ops = &plain_ops;
	struct irq_domain *d = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(d));

	struct {
		int ret;
		bool message;
	} cases[] = {{-EPERM, false}, {-ENODEV, true}};
	for (auto &c : cases) {
		map_ret = c.ret;
		std::string log = log_of([&] { EXPECT_EQ(irq_create_mapping(d, 2), 0u); });
		EXPECT_EQ(has(log, "didn't like hwirq-0x2 to VIRQ"), c.message) << log;
		EXPECT_EQ(irq_find_mapping(d, 2), 0u);
	}
	map_ret = 0;
	EXPECT_EQ(d->mapcount, 0u);
	irq_domain_remove(d);
}

TEST(IrqDomain, FwspecMappedOnceTypeMismatchRefused)
{
	struct fwnode_handle *fw = irq_domain_alloc_named_fwnode("TESTCHIP");
	ASSERT_NE(fw, nullptr);
	struct irq_domain_info info = {};
	info.fwnode = fw;
	info.size = 16;
	info.hwirq_max = 16;
	info.ops = &plain_ops;
	struct irq_domain *d = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_STREQ(d->name, "TESTCHIP");
	EXPECT_EQ(irq_find_matching_fwnode(fw, DOMAIN_BUS_ANY), d);

	struct irq_fwspec spec = {};
	spec.fwnode = fw;
	spec.param_count = 2;
	spec.param[0] = 5;
	spec.param[1] = IRQ_TYPE_EDGE_RISING;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(irq_get_trigger_type(virq), IRQ_TYPE_EDGE_RISING);
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);
	spec.param[1] = IRQ_TYPE_NONE;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);

	spec.param[1] = IRQ_TYPE_LEVEL_HIGH;
	std::string log = log_of([&] { EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u); });
	EXPECT_TRUE(has(log, "irq: type mismatch, failed to map hwirq-5 for <no-node>!")) << log;

	// A specification too short for the translation maps nothing.
	spec.param_count = 1;
	log_of([&] { EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u); });

	irq_dispose_mapping(virq);
	irq_domain_remove(d);
	irq_domain_free_fwnode(fw);
}

TEST(IrqDomain, LegacyRangeMapsFromFirstHwirq)
{
	int first = irq_alloc_descs(-1, 1, 16, 0);
	ASSERT_GT(first, 0);
	struct irq_domain *d = irq_domain_create_legacy(nullptr, 16, first, 16, &plain_ops, nullptr);
	ASSERT_NE(d, nullptr);
	for (unsigned int hw = 0; hw < 16; hw++)
		EXPECT_EQ(irq_find_mapping(d, hw), 0u) << hw;
	for (unsigned int hw = 16; hw < 32; hw++)
		EXPECT_EQ(irq_find_mapping(d, hw), first + hw - 16) << hw;
	EXPECT_EQ(d->mapcount, 16u);
	for (unsigned int hw = 16; hw < 32; hw++)
		irq_dispose_mapping(first + hw - 16);
	irq_domain_remove(d);
}

TEST(IrqDomain, NamesAndDefaultDomain)
{
	struct fwnode_handle *fw = irq_domain_alloc_named_id_fwnode("IO-APIC", 3);
	struct irq_domain_info info = {};
	info.fwnode = fw;
	info.hwirq_max = 24;
	info.ops = &plain_ops;
	info.bus_token = DOMAIN_BUS_WIRED;
	struct irq_domain *named = irq_domain_instantiate(&info);
	ASSERT_FALSE(IS_ERR(named));
	EXPECT_STREQ(named->name, "IO-APIC-3-1");

	info.name_suffix = "x";
	EXPECT_EQ(irq_domain_instantiate(&info), ERR_PTR(-EINVAL));

	struct irq_domain_info anon = {};
	anon.hwirq_max = 4;
	anon.ops = &plain_ops;
	struct irq_domain *a = irq_domain_instantiate(&anon);
	ASSERT_FALSE(IS_ERR(a));
	EXPECT_EQ(strncmp(a->name, "unknown-", 8), 0) << a->name;
	irq_domain_update_bus_token(a, DOMAIN_BUS_IPI);
	EXPECT_TRUE(strstr(a->name, "-6") != nullptr) << a->name;

	anon.direct_max = 1;
	log_of([&] { EXPECT_EQ(irq_domain_instantiate(&anon), ERR_PTR(-EINVAL)); });

	irq_set_default_domain(a);
	EXPECT_EQ(irq_get_default_domain(), a);
	irq_domain_remove(a);
	EXPECT_EQ(irq_get_default_domain(), nullptr);
	irq_domain_remove(named);
	irq_domain_free_fwnode(fw);
}

// A three-level hierarchy: outer -> mid -> root. What mid's alloc does is
// chosen per test.
enum mid_mode { MID_PASS, MID_DISCONNECT, MID_CHIP_AFTER_MARKER, MID_PARENT_FAILS };
mid_mode mode;
int root_activate_ret, outer_activate_ret;
struct irq_domain *outer_d, *mid_d, *root_d;

void outer_shutdown(struct irq_data *d) { calls.push_back("outer shutdown"); }
struct irq_chip outer_chip = {.name = "outer", .irq_shutdown = outer_shutdown};
struct irq_chip mid_chip = {.name = "mid"};
struct irq_chip root_chip = {.name = "root"};

int root_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	calls.push_back("root alloc");
	if (mode == MID_PARENT_FAILS)
		return -ENOSPC;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, 100 + virq + i, &root_chip, nullptr);
	return 0;
}
void root_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	calls.push_back("root free");
	irq_domain_reset_irq_data(irq_domain_get_irq_data(d, virq));
}
int mid_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	calls.push_back("mid alloc");
	if (mode == MID_DISCONNECT)
		return irq_domain_disconnect_hierarchy(d, virq);
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	if (mode == MID_CHIP_AFTER_MARKER) {
		// Marks the level below the outer one and still leaves a chip below it.
		return irq_domain_disconnect_hierarchy(d, virq);
	}
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, 50 + virq + i, &mid_chip, nullptr);
	return 0;
}
void mid_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	calls.push_back("mid free");
	irq_domain_free_irqs_common(d, virq, nr);
}
int outer_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	calls.push_back("outer alloc");
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_info(d, virq + i, 7 + i, &outer_chip, nullptr, handle_edge_irq, nullptr, "edge");
	return 0;
}
void outer_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	calls.push_back("outer free");
	irq_domain_free_irqs_top(d, virq, nr);
}
int rec_activate(struct irq_domain *d, struct irq_data *irqd, bool reserve)
{
	calls.push_back(std::string(d->name) + " activate");
	if (d == root_d)
		return root_activate_ret;
	if (d == outer_d)
		return outer_activate_ret;
	return 0;
}
void rec_deactivate(struct irq_domain *d, struct irq_data *irqd)
{
	calls.push_back(std::string(d->name) + " deactivate");
}

const struct irq_domain_ops root_ops = {.alloc = root_alloc, .free = root_free, .activate = rec_activate,
					 .deactivate = rec_deactivate};
const struct irq_domain_ops mid_ops = {.alloc = mid_alloc, .free = mid_free, .activate = rec_activate,
				       .deactivate = rec_deactivate};
const struct irq_domain_ops outer_ops = {.alloc = outer_alloc, .free = outer_free, .activate = rec_activate,
					 .deactivate = rec_deactivate};

class IrqHierarchy : public testing::Test {
protected:
	struct fwnode_handle *fw[3];

	void SetUp() override
	{
		const char *names[] = {"root", "mid", "outer"};
		for (int i = 0; i < 3; i++)
			fw[i] = irq_domain_alloc_named_fwnode(names[i]);
		root_d = irq_domain_create_hierarchy(nullptr, 0, 0, fw[0], &root_ops, nullptr);
		mid_d = irq_domain_create_hierarchy(root_d, 0, 0, fw[1], &mid_ops, nullptr);
		outer_d = irq_domain_create_hierarchy(mid_d, 0, 0, fw[2], &outer_ops, nullptr);
		ASSERT_TRUE(root_d && mid_d && outer_d);
		mode = MID_PASS;
		root_activate_ret = outer_activate_ret = 0;
		calls.clear();
	}
	void TearDown() override
	{
		irq_domain_remove(outer_d);
		irq_domain_remove(mid_d);
		irq_domain_remove(root_d);
		for (auto f : fw)
			irq_domain_free_fwnode(f);
	}
	unsigned int live_irqs()
	{
		unsigned int n = 0;
		for (unsigned int i = irq_get_next_irq(0); i < irq_get_nr_irqs(); i = irq_get_next_irq(i + 1))
			n++;
		return n;
	}
};

TEST_F(IrqHierarchy, LevelsLinkedAndMappedInEveryDomain)
{
	EXPECT_EQ(outer_d->root, root_d);
	EXPECT_TRUE(irq_domain_is_hierarchy(outer_d));
	int virq = irq_domain_alloc_irqs(outer_d, 2, 0, nullptr);
	ASSERT_GT(virq, 0);
	for (int i = 0; i < 2; i++) {
		struct irq_data *top = irq_get_irq_data(virq + i);
		ASSERT_EQ(top->domain, outer_d);
		ASSERT_EQ(top->parent_data->domain, mid_d);
		ASSERT_EQ(top->parent_data->parent_data->domain, root_d);
		EXPECT_EQ(top->parent_data->parent_data->parent_data, nullptr);
		EXPECT_EQ(irq_find_mapping(outer_d, 7 + i), unsigned(virq + i));
		EXPECT_EQ(irq_find_mapping(mid_d, 50 + virq), unsigned(virq));
		EXPECT_EQ(irq_domain_get_irq_data(root_d, virq + i), top->parent_data->parent_data);
	}
	EXPECT_EQ(root_d->mapcount, 2u);
	irq_domain_free_irqs(virq, 2);
	EXPECT_EQ(root_d->mapcount, 0u);
	EXPECT_EQ(outer_d->mapcount, 0u);
	EXPECT_EQ(irq_to_desc(virq), nullptr);
}

TEST_F(IrqHierarchy, DisconnectedLevelIsTrimmed)
{
	mode = MID_DISCONNECT;
	int virq = 0;
	std::string log = log_of([&] { virq = irq_domain_alloc_irqs(outer_d, 1, 0, nullptr); });
	ASSERT_GT(virq, 0);
	char msg[64];
	snprintf(msg, sizeof(msg), "irq: IRQ%d: trimming hierarchy from mid", virq);
	EXPECT_TRUE(has(log, msg)) << log;
	struct irq_data *top = irq_get_irq_data(virq);
	EXPECT_EQ(top->parent_data, nullptr);
	EXPECT_EQ(outer_d->mapcount, 1u);
	EXPECT_EQ(mid_d->mapcount, 0u);
	EXPECT_EQ(root_d->mapcount, 0u);
	irq_domain_free_irqs(virq, 1);
}

TEST_F(IrqHierarchy, BadChainOrFailedParentLeavesNothing)
{
	for (mid_mode m : {MID_CHIP_AFTER_MARKER, MID_PARENT_FAILS}) {
		mode = m;
		calls.clear();
		unsigned int before = live_irqs();
		int ret = 0;
		log_of([&] { ret = irq_domain_alloc_irqs(outer_d, 1, 0, nullptr); });
		EXPECT_EQ(ret, m == MID_PARENT_FAILS ? -ENOSPC : -EINVAL) << m;
		EXPECT_EQ(live_irqs(), before) << m;
		EXPECT_EQ(outer_d->mapcount + mid_d->mapcount + root_d->mapcount, 0u) << m;
		if (m == MID_CHIP_AFTER_MARKER) {
			// The allocation is undone through the domains' free.
			EXPECT_NE(std::find(calls.begin(), calls.end(), "outer free"), calls.end());
			EXPECT_NE(std::find(calls.begin(), calls.end(), "root free"), calls.end());
		}
	}
}

TEST_F(IrqHierarchy, ActivationInnermostFirstRolledBackOnFailure)
{
	int virq = irq_domain_alloc_irqs(outer_d, 1, 0, nullptr);
	ASSERT_GT(virq, 0);
	struct irq_data *top = irq_get_irq_data(virq);

	calls.clear();
	outer_activate_ret = -ENOSPC;
	EXPECT_EQ(irq_domain_activate_irq(top, false), -ENOSPC);
	std::vector<std::string> want = {"root activate", "mid activate", "outer activate", "mid deactivate",
					 "root deactivate"};
	EXPECT_EQ(calls, want);
	EXPECT_FALSE(irqd_is_activated(top));

	calls.clear();
	outer_activate_ret = 0;
	EXPECT_EQ(irq_domain_activate_irq(top, false), 0);
	EXPECT_TRUE(irqd_is_activated(top));
	EXPECT_EQ(irq_domain_activate_irq(top, false), 0);
	EXPECT_EQ(calls.size(), 3u);

	calls.clear();
	irq_domain_deactivate_irq(top);
	want = {"outer deactivate", "mid deactivate", "root deactivate"};
	EXPECT_EQ(calls, want);
	EXPECT_FALSE(irqd_is_activated(top));
	irq_domain_free_irqs(virq, 1);
}

TEST_F(IrqHierarchy, RequestActivatesFreeShutsDownThenDeactivates)
{
	int virq = irq_domain_alloc_irqs(outer_d, 1, 0, nullptr);
	ASSERT_GT(virq, 0);
	calls.clear();
	int cookie;
	ASSERT_EQ(request_irq(virq, handler_handled, 0, "h", &cookie), 0);
	std::vector<std::string> want = {"root activate", "mid activate", "outer activate"};
	EXPECT_EQ(calls, want);

	calls.clear();
	EXPECT_STREQ(free_irq(virq, &cookie), "h");
	want = {"outer shutdown", "outer deactivate", "mid deactivate", "root deactivate"};
	EXPECT_EQ(calls, want);
	irq_domain_free_irqs(virq, 1);
}

} // namespace
