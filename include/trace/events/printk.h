/*
 * The printk "console" event: fired with each message text as stored in its
 * record (no level prefix, no trailing newline); printed as "%s\n".
 */
#pragma once

#include <cstddef>

extern "C" void trace_console(const char *text, size_t len);
