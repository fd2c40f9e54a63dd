/* si_code values of fault signals. */
#pragma once

/* SIGILL */
#define ILL_ILLOPC	1	/* illegal opcode */
#define ILL_ILLOPN	2	/* illegal operand */

/* SIGFPE */
#define FPE_INTDIV	1	/* integer divide by zero */
#define FPE_INTOVF	2
#define FPE_FLTDIV	3	/* floating-point divide by zero */
#define FPE_FLTOVF	4
#define FPE_FLTUND	5
#define FPE_FLTRES	6
#define FPE_FLTINV	7

/* SIGSEGV */
#define SEGV_MAPERR	1	/* address not mapped */
#define SEGV_ACCERR	2	/* access not permitted */

/* SIGBUS */
#define BUS_ADRALN	1	/* misaligned address */
#define BUS_ADRERR	2	/* nonexistent physical address */

/* SIGTRAP */
#define TRAP_BRKPT	1	/* breakpoint */
#define TRAP_TRACE	2	/* single step */
#define TRAP_HWBKPT	4	/* hardware breakpoint or watchpoint */
