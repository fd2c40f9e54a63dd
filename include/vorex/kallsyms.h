/* Kernel symbol lookup for printing code addresses. */
#pragma once

/* Room a caller provides for one symbol text. */
#define KSYM_SYMBOL_LEN 666

/* "name+0xoff/0xsize [module]", or "0x%lx" when no symbol is found. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* The same for a return address (looked up at address - 1). */
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);
