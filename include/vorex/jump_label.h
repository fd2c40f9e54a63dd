/*
 * Static keys. Until code patching exists, a key is an atomic flag that
 * every branch reads: the same semantics as a patched jump, without the
 * speed. Enabling and disabling never sleep in this form.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/compiler.h>

struct static_key {
	atomic_t enabled;
};

struct static_key_true {
	struct static_key key;
};

struct static_key_false {
	struct static_key key;
};

#define STATIC_KEY_INIT_TRUE {ATOMIC_INIT(1)}
#define STATIC_KEY_INIT_FALSE {ATOMIC_INIT(0)}
#define STATIC_KEY_TRUE_INIT {STATIC_KEY_INIT_TRUE}
#define STATIC_KEY_FALSE_INIT {STATIC_KEY_INIT_FALSE}

#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT

static inline bool static_key_enabled(const struct static_key *key)
{
	return __atomic_load_n(&key->enabled.counter, __ATOMIC_ACQUIRE) > 0;
}
static inline bool static_key_enabled(const struct static_key_true *key) { return static_key_enabled(&key->key); }
static inline bool static_key_enabled(const struct static_key_false *key) { return static_key_enabled(&key->key); }

/* The branch is taken while the key is enabled; likely/unlikely only lay out the code. */
template <typename K>
static __always_inline bool static_branch_likely(const K *key)
{
	return likely(static_key_enabled(key));
}

template <typename K>
static __always_inline bool static_branch_unlikely(const K *key)
{
	return unlikely(static_key_enabled(key));
}

static inline void static_key_enable(struct static_key *key)
{
	__atomic_store_n(&key->enabled.counter, 1, __ATOMIC_RELEASE);
}

static inline void static_key_disable(struct static_key *key)
{
	__atomic_store_n(&key->enabled.counter, 0, __ATOMIC_RELEASE);
}

template <typename K>
static inline void static_branch_enable(K *key)
{
	static_key_enable(&key->key);
}

template <typename K>
static inline void static_branch_disable(K *key)
{
	static_key_disable(&key->key);
}
