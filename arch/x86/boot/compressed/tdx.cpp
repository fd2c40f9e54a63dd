/* Running as an Intel TDX guest: port I/O through hypercalls and memory acceptance. */
#include "misc.h"
#include "io.h"

#define TDX_HYPERCALL_STANDARD	0
#define EXIT_REASON_IO_INSTRUCTION 30
#define TDG_VP_VMCALL		0
#define TDG_MEM_PAGE_ACCEPT	6
#define TDVMCALL_EXPOSE_REGS	0xffcc

struct tdx_module_args {
	u64 rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rbx, rdi, rsi;
};

extern "C" {

static bool tdx_checked, tdx_guest;

static bool cpuid_says_tdx(void)
{
	u32 a, b, c, d;

	cpuid_count(0, 0, &a, &b, &c, &d);
	if (a < 0x21)
		return false;
	cpuid_count(0x21, 0, &a, &b, &c, &d);
	/* "IntelTDX    " in EBX, EDX, ECX */
	return b == 0x65746e49 && d == 0x5844546c && c == 0x20202020;
}

/* TDG.VP.VMCALL with the registers of args; returns r10 (0 = success). */
static u64 __tdx_hypercall(struct tdx_module_args *args)
{
	register u64 r8 asm("r8") = args->r8;
	register u64 r9 asm("r9") = args->r9;
	register u64 r10 asm("r10") = args->r10;
	register u64 r11 asm("r11") = args->r11;
	register u64 r12 asm("r12") = args->r12;
	register u64 r13 asm("r13") = args->r13;
	register u64 r14 asm("r14") = args->r14;
	register u64 r15 asm("r15") = args->r15;
	u64 rax = TDG_VP_VMCALL, rcx = TDVMCALL_EXPOSE_REGS, rdx = args->rdx;
	u64 rbx = args->rbx, rdi = args->rdi, rsi = args->rsi;

	asm volatile(".byte 0x66,0x0f,0x01,0xcc"	/* tdcall */
		     : "+a"(rax), "+c"(rcx), "+d"(rdx), "+b"(rbx), "+D"(rdi), "+S"(rsi),
		       "+r"(r8), "+r"(r9), "+r"(r10), "+r"(r11), "+r"(r12), "+r"(r13),
		       "+r"(r14), "+r"(r15)
		     :
		     : "memory");
	if (rax)
		boot_error("TDVMCALL failed. TDX module bug?");
	args->rcx = rcx; args->rdx = rdx; args->r8 = r8; args->r9 = r9;
	args->r10 = r10; args->r11 = r11; args->r12 = r12; args->r13 = r13;
	args->r14 = r14; args->r15 = r15; args->rbx = rbx; args->rdi = rdi; args->rsi = rsi;
	return r10;
}

static u64 tdx_io(int size, int write, u16 port, u64 value)
{
	struct tdx_module_args args = {};

	args.r10 = TDX_HYPERCALL_STANDARD;
	args.r11 = EXIT_REASON_IO_INSTRUCTION;
	args.r12 = size;
	args.r13 = write;
	args.r14 = port;
	args.r15 = value;
	if (__tdx_hypercall(&args))
		return ~0ULL;
	return args.r11;
}

static u8 tdx_port_in_byte(u16 port)
{
	return static_cast<u8>(tdx_io(1, 0, port, 0));
}

static void tdx_port_out_byte(u8 v, u16 port)
{
	tdx_io(1, 1, port, v);
}

static void tdx_port_out_word(u16 v, u16 port)
{
	tdx_io(2, 1, port, v);
}

void detect_tdx_guest(void)
{
	if (!cpuid_says_tdx())
		return;
	pio_ops.in_byte = tdx_port_in_byte;
	pio_ops.out_byte = tdx_port_out_byte;
	pio_ops.out_word = tdx_port_out_word;
}

static bool try_accept_one(u64 *start, u64 len, int level)
{
	u64 size = 1ULL << (12 + 9 * level);
	u64 rax = TDG_MEM_PAGE_ACCEPT, rcx = *start | level, rdx = 0;

	if ((*start & (size - 1)) || len < size)
		return false;
	asm volatile(".byte 0x66,0x0f,0x01,0xcc" : "+a"(rax), "+c"(rcx), "+d"(rdx) : : "r8", "r9",
		     "r10", "r11", "memory");
	if (rax)
		return false;
	*start += size;
	return true;
}

static bool tdx_accept_memory(u64 start, u64 end)
{
	while (start < end) {
		u64 len = end - start;
		if (try_accept_one(&start, len, 2) || try_accept_one(&start, len, 1) ||
		    try_accept_one(&start, len, 0))
			continue;
		return false;
	}
	return true;
}

void accept_memory_range(u64 start, u64 end)
{
	if (!tdx_checked) {
		tdx_guest = cpuid_says_tdx();
		tdx_checked = true;
	}
	if (tdx_guest) {
		if (!tdx_accept_memory(start, end))
			boot_error("TDX: Failed to accept memory");
		return;
	}
	boot_error("Cannot accept memory: unknown platform\n");
}

}
