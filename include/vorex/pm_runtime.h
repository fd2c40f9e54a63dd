/* Runtime power management of devices. */
#pragma once

struct device;

/* Resume the device and take a usage reference; on failure the reference
 * is dropped again and the error returned. */
int pm_runtime_resume_and_get(struct device *dev);
/* Drop a usage reference; the device may suspend later. */
int pm_runtime_put(struct device *dev);
