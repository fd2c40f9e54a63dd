/* Decoding of the CPUID leaf 1 processor signature. */
#pragma once

unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);

struct pt_regs;
/* Split-lock alignment check from user mode: true when the task may go on. */
bool handle_user_split_lock(struct pt_regs *regs, long error_code);
/* Bus lock reported by a user debug trap. */
void handle_bus_lock(struct pt_regs *regs);
