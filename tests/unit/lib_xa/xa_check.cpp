#include "xa_check.h"

#include <vorex/cpuhotplug.h>

#include <cstdio>
#include <vector>

namespace {

struct Init : testing::Environment {
	void SetUp() override { radix_tree_init(); }
};

[[maybe_unused]] testing::Environment *const init_env = testing::AddGlobalTestEnvironment(new Init);

alignas(8) char ptr_pool[1 << 20];

std::string fmt(const char *f, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0)
{
	char buf[256];
	snprintf(buf, sizeof(buf), f, a, b, c);
	return buf;
}

struct walker {
	struct xarray *xa;
	xa_contents *out;
	free_rule fr;
	std::string err;
	unsigned long nodes = 0;

	bool is_free_mark(unsigned m) const { return fr != free_rule::none && m == 0; }

	// Checks node and returns for each mark whether any bit is set.
	void node(struct xa_node *n, struct xa_node *parent, unsigned offset, unsigned shift, unsigned long base)
	{
		if (!err.empty())
			return;
		nodes++;
		if (n->shift != shift)
			err = fmt("node at %lx: shift %lu, expected %lu", base, n->shift, shift);
		else if (n->parent != parent)
			err = fmt("node at %lx: wrong parent", base);
		else if (parent && n->offset != offset)
			err = fmt("node at %lx: offset %lu, expected %lu", base, n->offset, offset);
		else if (n->array != xa)
			err = fmt("node at %lx: wrong array", base);
		if (!err.empty())
			return;

		unsigned count = 0, values = 0;
		void *canon = nullptr;
		unsigned canon_off = 0;
		for (unsigned i = 0; i < XA_CHUNK_SIZE && err.empty(); i++) {
			void *e = n->slots[i];
			unsigned long idx = base + ((unsigned long)i << shift);
			if (!e)
				continue;
			count++;
			if (xa_is_retry(e)) {
				err = fmt("retry entry in a live node at %lx", idx);
				return;
			}
			if (xa_is_sibling(e)) {
				if (!canon || xa_to_sibling(e) != canon_off || canon_off >= i) {
					err = fmt("bad sibling at %lx (names %lu)", idx, xa_to_sibling(e));
					return;
				}
				if (xa_is_value(canon))
					values++;
				if (out)
					out->span[base + ((unsigned long)canon_off << shift)] += 1UL << shift;
				// Marks of a multi-index entry live on its canonical slot only.
				for (unsigned m = 0; m < 3; m++)
					if ((n->marks[m][0] >> i) & 1)
						err = fmt("mark %lu set on sibling slot at %lx", m, idx);
				continue;
			}
			canon = e;
			canon_off = i;
			if (xa_is_node(e)) {
				if (shift == 0) {
					err = fmt("node below a leaf at %lx", idx);
					return;
				}
				struct xa_node *c = xa_to_node(e);
				node(c, n, i, shift - XA_CHUNK_SHIFT, idx);
				for (unsigned m = 0; m < 3 && err.empty(); m++) {
					bool bit = (n->marks[m][0] >> i) & 1;
					bool any = c->marks[m][0] != 0;
					if (bit != any)
						err = fmt("mark %lu of child at %lx: bit %lu, child disagrees", m, idx, bit);
				}
				continue;
			}
			if (xa_is_value(e))
				values++;
			if (out) {
				out->entries[idx] = e;
				out->span[idx] = 1UL << shift;
			}
			if (is_free_mark(0) && fr == free_rule::strict && ((n->marks[0][0] >> i) & 1))
				err = fmt("free mark set on occupied slot at %lx", idx);
		}
		if (!err.empty())
			return;
		for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
			if (n->slots[i])
				continue;
			unsigned long idx = base + ((unsigned long)i << shift);
			for (unsigned m = 0; m < 3; m++) {
				bool bit = (n->marks[m][0] >> i) & 1;
				if (is_free_mark(m) ? !bit : bit) {
					err = fmt("mark %lu wrong on empty slot at %lx (bit %lu)", m, idx, bit);
					return;
				}
			}
		}
		if (count != n->count)
			err = fmt("node at %lx: count %lu, slots say %lu", base, n->count, count);
		else if (values != n->nr_values)
			err = fmt("node at %lx: nr_values %lu, slots say %lu", base, n->nr_values, values);
		else if (count == 0)
			err = fmt("empty node left at %lx", base);
	}
};

} // namespace

std::string xa_check(struct xarray *xa, xa_contents *out, free_rule fr)
{
	walker w{xa, out, fr, {}};
	void *head = xa->xa_head;

	if (out)
		*out = xa_contents{};
	if (xa_is_node(head)) {
		struct xa_node *top = xa_to_node(head);
		w.node(top, nullptr, 0, top->shift, 0);
		if (!w.err.empty())
			return w.err;
		// The top must be as low as possible.
		void *s0 = top->slots[0];
		if (top->count == 1 && s0 && (xa_is_node(s0) || top->shift == 0))
			return "top node could have been shrunk";
		for (unsigned m = 0; m < 3; m++) {
			bool root = xa->xa_flags & XA_FLAGS_MARK(m);
			bool any = top->marks[m][0] != 0;
			if (root != any)
				return fmt("root copy of mark %lu is %lu, top node disagrees", m, root);
		}
	} else {
		if (xa_is_internal(head) && !xa_is_zero(head))
			return "internal entry in the head";
		if (head && out) {
			out->entries[0] = head;
			out->span[0] = 1;
		}
		for (unsigned m = 0; m < 3; m++) {
			bool root = xa->xa_flags & XA_FLAGS_MARK(m);
			if (w.is_free_mark(m)) {
				if (fr == free_rule::strict && !head && !(xa->xa_flags & XA_FLAGS_ZERO_BUSY) && !root)
					return "empty tracking array without the root free mark";
				if (fr == free_rule::strict && head && root)
					return "occupied head marked free";
			} else if (!head && root) {
				return fmt("empty array with root mark %lu", m);
			}
		}
	}
	if (out)
		out->nodes = w.nodes;
	return w.err;
}

namespace {

struct rwalker {
	struct radix_tree_root *root;
	bool idr;
	std::string err;
	unsigned long nodes = 0;

	void node(struct xa_node *n, struct xa_node *parent, unsigned offset, unsigned shift, unsigned long base)
	{
		if (!err.empty())
			return;
		nodes++;
		if (n->shift != shift || n->parent != parent || (parent && n->offset != offset) || n->array != root) {
			err = fmt("node at %lx: bad shift/parent/offset/array", base);
			return;
		}
		unsigned count = 0, values = 0;
		for (unsigned i = 0; i < XA_CHUNK_SIZE && err.empty(); i++) {
			void *e = n->slots[i];
			unsigned long idx = base + ((unsigned long)i << shift);
			bool free = (n->tags[IDR_FREE][0] >> i) & 1;
			if (idr) {
				// In an IDR a slot counts once allocated, whatever it holds.
				if (!free || e)
					count++;
			} else if (e) {
				count++;
			}
			if (xa_is_value(e))
				values++;
			if (xa_is_retry(e)) {
				err = fmt("retry entry in a live node at %lx", idx);
				return;
			}
			if (xa_is_node(e)) {
				if (!shift) {
					err = "node below a leaf";
					return;
				}
				struct xa_node *c = xa_to_node(e);
				node(c, n, i, shift - XA_CHUNK_SHIFT, idx);
				for (unsigned t = 0; t < 3 && err.empty(); t++) {
					bool bit = (n->tags[t][0] >> i) & 1;
					bool any = c->tags[t][0] != 0;
					if (bit != any)
						err = fmt("tag %lu of child at %lx disagrees", t, idx);
				}
				continue;
			}
			for (unsigned t = 0; t < 3; t++) {
				bool bit = (n->tags[t][0] >> i) & 1;
				if (idr && t == IDR_FREE) {
					if (e && bit)
						err = fmt("occupied slot %lx tagged free", idx);
				} else if (bit && !e) {
					err = fmt("tag %lu on empty slot %lx", t, idx);
				}
			}
		}
		if (!err.empty())
			return;
		if (count != n->count)
			err = fmt("node at %lx: count %lu, slots say %lu", base, n->count, count);
		else if (values != n->nr_values)
			err = fmt("node at %lx: nr_values %lu, slots say %lu", base, n->nr_values, values);
		else if (!idr && count == 0)
			err = fmt("empty node left at %lx", base);
	}
};

} // namespace

std::string radix_check(struct radix_tree_root *root, unsigned long *nodes)
{
	bool idr = root->xa_flags & ROOT_IS_IDR;
	rwalker w{root, idr, {}};
	void *head = root->xa_head;

	if (xa_is_node(head)) {
		struct xa_node *top = xa_to_node(head);
		w.node(top, nullptr, 0, top->shift, 0);
		if (!w.err.empty())
			return w.err;
		void *s0 = top->slots[0];
		if (top->count == 1 && s0 && (xa_is_node(s0) || (top->shift == 0 && !idr)))
			return "top node could have been shrunk";
		for (unsigned t = 0; t < 3; t++) {
			bool r = root->xa_flags & (1U << (ROOT_TAG_SHIFT + t));
			if (r != (top->tags[t][0] != 0))
				return fmt("root tag %lu disagrees with the top node", t);
		}
	} else if (!head && !idr && (root->xa_flags >> ROOT_TAG_SHIFT)) {
		return "empty tree with root tags";
	}
	if (nodes)
		*nodes = w.nodes;
	return w.err;
}

void xa_quiesce() { rcu_barrier(); }

long xa_live_nodes()
{
	xa_quiesce();
	return host_kmem_cache_live(radix_tree_node_cachep);
}

void *xa_ptr(unsigned long n)
{
	return &ptr_pool[(n % (sizeof(ptr_pool) / 8)) * 8];
}

// CPU hot-plug registrations, recorded for the tests to check.
const char *host_cpuhp_radix_dead_name;
int (*host_cpuhp_radix_dead_teardown)(unsigned int cpu);

int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
			      int (*teardown)(unsigned int cpu))
{
	if (state == CPUHP_RADIX_DEAD) {
		host_cpuhp_radix_dead_name = name;
		host_cpuhp_radix_dead_teardown = teardown;
	}
	return 0;
}
