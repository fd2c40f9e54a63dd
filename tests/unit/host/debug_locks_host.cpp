// The lock-debugging switches for tests that do not link lib/debug_locks.cpp
// (weak: a linked definition wins). Lock warnings are not silenced.
#include <vorex/debug_locks.h>

__attribute__((weak)) int debug_locks;
__attribute__((weak)) int debug_locks_silent;
