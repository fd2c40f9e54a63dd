/* Symbolic names of error numbers. */
#pragma once

/* "-ENOENT" for -ENOENT, "ENOENT" for ENOENT, null for numbers without a name. */
const char *errname(int err);
