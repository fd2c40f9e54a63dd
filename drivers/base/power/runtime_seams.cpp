// Seam: runtime power management does not exist yet; every device counts
// as always powered, so resuming succeeds and dropping a reference does
// nothing.
#include <vorex/pm_runtime.h>

int pm_runtime_resume_and_get(struct device *dev) { return 0; }

int pm_runtime_put(struct device *dev) { return 0; }
