// Congruent area groups: placement at the highest base where every area of
// the group lies in free space, reserved at once.
#include "host_shim.h"
#include "vmap_fixture.h"

namespace {

constexpr unsigned long P = 4096, K64 = 0x10000, G1 = 1UL << 30;

void free_group(struct vm_struct **vms, int n)
{
	for (int i = 0; i < n; i++) {
		struct vmap_area *va = find_unlink_vmap_area((unsigned long)vms[i]->addr);
		EXPECT_NE(va, nullptr);
		if (va)
			free_vmap_area_noflush(va);
		kfree(vms[i]);
	}
	kfree(vms);
}

} // namespace

TEST_F(VmapTest, GroupPlacement)
{
	const unsigned long top = VMALLOC_END & ~(K64 - 1);
	struct {
		const char *name;
		std::vector<unsigned long> offsets;
		std::vector<size_t> sizes;
		unsigned long busy_at; // a busy 64 KiB area placed first (0: none)
		std::vector<unsigned long> expect; // addresses
	} cases[] = {
		{"single area at the top", {0}, {K64}, 0, {top - K64}},
		{"1 GiB apart at the top", {0, G1}, {K64, K64}, 0, {top - K64 - G1, top - K64}},
		{"listed high first", {G1, 0}, {K64, 2 * K64}, 0, {top - K64, top - K64 - G1}},
		// The upper area's place is busy: the base moves down below it.
		{"upper place busy", {0, G1}, {K64, K64}, top - K64, {top - 2 * K64 - G1, top - 2 * K64}},
		// The lower area's place is busy: the base moves down past it.
		{"lower place busy", {0, G1}, {K64, K64}, top - K64 - G1, {top - 2 * K64 - G1, top - 2 * K64}},
	};
	for (auto &c : cases) {
		reset(1);
		if (c.busy_at)
			ASSERT_FALSE(IS_ERR(alloc(K64, P, c.busy_at, c.busy_at + K64))) << c.name;
		int n = (int)c.offsets.size();
		struct vm_struct **vms = pcpu_get_vm_areas(c.offsets.data(), c.sizes.data(), n, K64);
		ASSERT_NE(vms, nullptr) << c.name;
		for (int i = 0; i < n; i++) {
			EXPECT_EQ((unsigned long)vms[i]->addr, c.expect[i]) << c.name << " area " << i;
			EXPECT_EQ(vms[i]->size, c.sizes[i]);
			EXPECT_EQ(vms[i]->requested_size, c.sizes[i]);
			EXPECT_EQ(vms[i]->flags, VM_VMALLOC);
			EXPECT_EQ(vms[i]->caller, reinterpret_cast<const void *>(&pcpu_get_vm_areas));
			struct vmap_area *va = find_vmap_area((unsigned long)vms[i]->addr);
			ASSERT_NE(va, nullptr);
			EXPECT_EQ(va->vm, vms[i]);
		}
		EXPECT_TRUE(ev.purges.empty()) << c.name;
		check_partition();
		free_group(vms, n);
	}
}

TEST_F(VmapTest, GroupPurgesOnceWhenOnlyLazySpaceFits)
{
	// Everything of the vmalloc range but one lazily freed 64 KiB block is busy.
	const unsigned long vs = VMALLOC_START, top = VMALLOC_END & ~(K64 - 1);
	struct vmap_area *hole = alloc(K64, P, top - K64, top);
	ASSERT_FALSE(IS_ERR(hole));
	ASSERT_FALSE(IS_ERR(alloc(top - K64 - vs, P, vs, top - K64)));
	ASSERT_FALSE(IS_ERR(alloc(VMALLOC_END - top + 1, P, top, VMALLOC_END + 1)));
	free_lazy(hole);

	unsigned long off = 0;
	size_t size = K64;
	struct vm_struct **vms = pcpu_get_vm_areas(&off, &size, 1, K64);
	ASSERT_NE(vms, nullptr);
	EXPECT_EQ((unsigned long)vms[0]->addr, top - K64);
	EXPECT_EQ(ev.purges.size(), 1u);
	check_partition();
	free_group(vms, 1);

	// Nothing left even after a purge: null, after exactly one more purge.
	ev = vmap_events();
	off = 0;
	size = 2 * K64;
	EXPECT_EQ(pcpu_get_vm_areas(&off, &size, 1, K64), nullptr);
	EXPECT_EQ(ev.purges.size(), 1u);
	check_partition();
}

TEST_F(VmapTest, GroupLargerThanTheRangeWarnsWithoutPurging)
{
	unsigned long offs[] = {0, 32UL << 40};
	size_t sizes[] = {K64, K64};
	int warns = host_warn_count();
	EXPECT_EQ(pcpu_get_vm_areas(offs, sizes, 2, K64), nullptr);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_TRUE(ev.purges.empty());
	check_partition();
}
