/* Crash-dump information: key=value lines tools read from a memory image. */
#pragma once

#include <vorex/compiler.h>

/* Append one formatted line to the crash-dump information text. */
__printf(1, 2) void vmcoreinfo_append_str(const char *fmt, ...);

/* The kernel log's entries: where its ring is and how its records are laid out. */
void log_buf_vmcoreinfo_setup(void);
