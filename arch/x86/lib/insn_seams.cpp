// Seam: the instruction decoder and operand evaluation are not built yet.
// This stand-in decodes the legacy, REX and 0F/0F38/0F3A maps far enough
// to find the ModRM memory operand and the instruction's length (what the
// general-protection hint and the CLI/STI check need); VEX and EVEX forms
// are refused.
#include <asm/insn-eval.h>
#include <asm/msr.h>
#include <vorex/errno.h>
#include <vorex/string.h>

// One bit per one-byte opcode that has a ModRM byte (64-bit mode).
static constexpr u32 modrm_1byte[8] = {
	0x0f0f0f0f, 0x0f0f0f0f, 0x00000000, 0x00000a0c, // 00-7f
	0x0000ffff, 0x00000000, 0xff0f00f3, 0xc0c00000, // 80-ff
};

static bool has_modrm_1(u8 op)
{
	return modrm_1byte[op >> 5] & (1u << (op & 31));
}

static bool has_modrm_0f(u8 op)
{
	switch (op) {
	case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0b: case 0x0e:
	case 0x30 ... 0x37: case 0x77: case 0x80 ... 0x8f:
	case 0xa0: case 0xa1: case 0xa2: case 0xa8: case 0xa9: case 0xaa:
	case 0xc8 ... 0xcf:
		return false;
	default:
		return true;
	}
}

// Immediate bytes of a one-byte opcode; immz is 2 or 4 by operand size.
static int imm_1(u8 op, u8 modrm, int immz, bool rexw)
{
	if (op < 0x40 && (op & 7) == 4)
		return 1;
	if (op < 0x40 && (op & 7) == 5)
		return immz;
	switch (op) {
	case 0x68: case 0x69: case 0x81: case 0xa9: case 0xc7: case 0xe8: case 0xe9:
		return immz;
	case 0x6a: case 0x6b: case 0x70 ... 0x7f: case 0x80: case 0x82: case 0x83: case 0xa8:
	case 0xb0 ... 0xb7: case 0xc0: case 0xc1: case 0xc6: case 0xcd: case 0xd4: case 0xd5:
	case 0xe0 ... 0xe7: case 0xeb:
		return 1;
	case 0xa0 ... 0xa3:
		return 8; // 64-bit absolute offset
	case 0xb8 ... 0xbf:
		return rexw ? 8 : immz;
	case 0xc2: case 0xca:
		return 2;
	case 0xc8:
		return 3;
	case 0xf6:
		return ((modrm >> 3) & 7) < 2 ? 1 : 0;
	case 0xf7:
		return ((modrm >> 3) & 7) < 2 ? immz : 0;
	default:
		return 0;
	}
}

static int imm_0f(u8 op)
{
	switch (op) {
	case 0x70 ... 0x73: case 0xa4: case 0xac: case 0xba: case 0xc2: case 0xc4: case 0xc5: case 0xc6:
		return 1;
	case 0x80 ... 0x8f:
		return 4;
	default:
		return 0;
	}
}

int insn_decode(struct insn *insn, const void *buf, int buf_len, enum insn_mode m)
{
	const u8 *p = static_cast<const u8 *>(buf), *end = p + buf_len;
	bool opsize = false, adsize = false;

	memset(insn, 0, sizeof(*insn));
	if (m == INSN_MODE_32)
		return -EINVAL;

	// Legacy prefixes, then at most one REX directly before the opcode.
	for (; p < end; p++) {
		u8 b = *p;
		if (b == 0x66)
			opsize = true;
		else if (b == 0x67)
			adsize = true;
		else if (b == 0x26 || b == 0x2e || b == 0x36 || b == 0x3e || b == 0x64 || b == 0x65)
			insn->seg = b;
		else if (b != 0xf0 && b != 0xf2 && b != 0xf3)
			break;
	}
	if (p < end && (*p & 0xf0) == 0x40)
		insn->rex = *p++;
	if (p >= end)
		return -EINVAL;

	bool rexw = insn->rex & 8;
	insn->opnd_bytes = rexw ? 8 : opsize ? 2 : 4;
	insn->addr_bytes = adsize ? 4 : 8;
	int immz = opsize ? 2 : 4;

	u8 op = *p++;
	insn->opcode[insn->opcode_len++] = op;
	if (op == 0xc4 || op == 0xc5 || op == 0x62 || op == 0x8f)
		return -EINVAL; // VEX, EVEX, XOP (0x8f /0 is POP, rare in the kernel)

	int imm;
	if (op == 0x0f) {
		if (p >= end)
			return -EINVAL;
		u8 op2 = *p++;
		insn->opcode[insn->opcode_len++] = op2;
		if (op2 == 0x38 || op2 == 0x3a) {
			if (p >= end)
				return -EINVAL;
			insn->opcode[insn->opcode_len++] = *p++;
			insn->has_modrm = true;
			imm = op2 == 0x3a ? 1 : 0;
		} else {
			insn->has_modrm = has_modrm_0f(op2);
			imm = imm_0f(op2);
		}
	} else {
		insn->has_modrm = has_modrm_1(op);
		imm = -1;
	}

	if (insn->has_modrm) {
		if (p >= end)
			return -EINVAL;
		insn->modrm = *p++;
		unsigned int mod = insn->modrm >> 6, rm = insn->modrm & 7;
		if (mod != 3 && rm == 4) {
			if (p >= end)
				return -EINVAL;
			insn->has_sib = true;
			insn->sib = *p++;
		}
		if (mod == 1)
			insn->disp_bytes = 1;
		else if (mod == 2 || (mod == 0 && rm == 5) || (mod == 0 && insn->has_sib && (insn->sib & 7) == 5))
			insn->disp_bytes = 4;
		if (p + insn->disp_bytes > end)
			return -EINVAL;
		if (insn->disp_bytes == 1)
			insn->displacement = static_cast<s8>(*p);
		else if (insn->disp_bytes == 4)
			memcpy(&insn->displacement, p, 4);
		p += insn->disp_bytes;
	}

	if (imm < 0)
		imm = imm_1(op, insn->modrm, immz, rexw);
	insn->imm_bytes = imm;
	if (p + imm > end)
		return -EINVAL;
	p += imm;

	insn->length = p - static_cast<const u8 *>(buf);
	return 0;
}

static unsigned long reg_value(struct pt_regs *regs, unsigned int nr)
{
	switch (nr) {
	case 0: return regs->ax;
	case 1: return regs->cx;
	case 2: return regs->dx;
	case 3: return regs->bx;
	case 4: return regs->sp;
	case 5: return regs->bp;
	case 6: return regs->si;
	case 7: return regs->di;
	case 8: return regs->r8;
	case 9: return regs->r9;
	case 10: return regs->r10;
	case 11: return regs->r11;
	case 12: return regs->r12;
	case 13: return regs->r13;
	case 14: return regs->r14;
	default: return regs->r15;
	}
}

void __user *insn_get_addr_ref(struct insn *insn, struct pt_regs *regs)
{
	if (!insn->has_modrm || (insn->modrm >> 6) == 3)
		return reinterpret_cast<void __user *>(-1L);

	unsigned int mod = insn->modrm >> 6, rm = insn->modrm & 7;
	unsigned long addr;

	if (insn->has_sib) {
		unsigned int base = (insn->sib & 7) | ((insn->rex & 1) << 3);
		unsigned int index = ((insn->sib >> 3) & 7) | ((insn->rex & 2) << 2);
		unsigned int scale = insn->sib >> 6;

		addr = (mod == 0 && (insn->sib & 7) == 5) ? 0 : reg_value(regs, base);
		if (index != 4)
			addr += reg_value(regs, index) << scale;
		addr += insn->displacement;
	} else if (mod == 0 && rm == 5) {
		addr = regs->ip + insn->length + insn->displacement;
	} else {
		addr = reg_value(regs, rm | ((insn->rex & 1) << 3)) + insn->displacement;
	}

	if (insn->addr_bytes == 4)
		addr &= 0xffffffffUL;
	if (insn->seg == 0x64)
		addr += native_read_msr(0xc0000100); // FS base
	else if (insn->seg == 0x65)
		addr += native_read_msr(0xc0000101); // GS base
	return reinterpret_cast<void __user *>(addr);
}

// Flat 64-bit segments: the linear address is the saved ip.
int insn_get_effective_ip(struct pt_regs *regs, unsigned long *ip)
{
	*ip = regs->ip;
	return 0;
}
