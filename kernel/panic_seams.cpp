// Panic state, until the panic code with its owner CPU exists.
//
// Seam: no panic ever starts, so no CPU owns one. Weak, so the real
// definitions replace these as soon as they are linked in.
#include <vorex/compiler.h>
#include <vorex/panic.h>

extern "C" __weak bool panic_in_progress(void) { return false; }
extern "C" __weak bool panic_on_this_cpu(void) { return false; }
extern "C" __weak bool panic_on_other_cpu(void) { return false; }
