// Panic state for host tests: a test says whether this CPU, another CPU or
// nobody handles a panic. Weak, so a test linking the real panic code gets it.
#include <vorex/compiler.h>
#include <vorex/panic.h>

#include "host_shim.h"

static int panic_owner = HOST_PANIC_NONE;

void host_set_panic(int owner) { panic_owner = owner; }

extern "C" __weak bool panic_in_progress(void) { return panic_owner != HOST_PANIC_NONE; }
extern "C" __weak bool panic_on_this_cpu(void) { return panic_owner == HOST_PANIC_THIS_CPU; }
extern "C" __weak bool panic_on_other_cpu(void) { return panic_owner == HOST_PANIC_OTHER_CPU; }
