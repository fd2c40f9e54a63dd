// Controls for the stand-ins the printf tests link instead of the kernel's seams.
#pragma once

struct notifier_block;

namespace fakes {
extern bool in_irq;                // "%pK": caller in interrupt context
extern bool may_see_raw;           // "%pK": caller may see raw addresses
extern notifier_block *rng_waiter; // registered for random bytes
// Completes the random generator: runs the registered callback (key bytes 0..15).
void rng_ready();
} // namespace fakes
