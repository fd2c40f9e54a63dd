/*
 * Version string of the boot image, named by the setup header's
 * kernel_version: the kernel image's release, builder and build stamp, so a
 * loader shows the same version the kernel reports in its banner.
 */
#include <generated/compile.h>

extern const char kernel_version_str[];
const char kernel_version_str[] = UTS_RELEASE " (" VOREX_COMPILE_BY "@" VOREX_COMPILE_HOST ") " UTS_VERSION;
