/*
 * Exception table: each entry names an instruction that may fault and where
 * execution continues when it does. Both addresses are stored relative to
 * their own field, so the table needs no relocation; the third word says how
 * the fault is handled (asm/extable_fixup_types.h).
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <asm/extable_fixup_types.h>

struct exception_table_entry {
	int insn, fixup, data;
};
static_assert(sizeof(struct exception_table_entry) == 12);
static_assert(offsetof(struct exception_table_entry, insn) == 0);
static_assert(offsetof(struct exception_table_entry, fixup) == 4);
static_assert(offsetof(struct exception_table_entry, data) == 8);

struct pt_regs;

static inline unsigned long ex_insn_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}

static inline unsigned long ex_fixup_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

extern "C" {
/* 1 when an entry covers regs->ip and was applied, 0 when none does. */
int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr);
/* Type of the entry covering ip, 0 when there is none. */
int ex_get_fixup_type(unsigned long ip);
void early_fixup_exception(struct pt_regs *regs, int trapnr);
}
