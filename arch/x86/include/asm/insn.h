/* Decoded x86 instructions. */
#pragma once

#include <vorex/types.h>

#define MAX_INSN_SIZE 15

enum insn_mode {
	INSN_MODE_32,
	INSN_MODE_64,
	INSN_MODE_KERN, /* the kernel's own: 64-bit */
};

struct insn {
	u8 length;	/* of the whole instruction */
	u8 opnd_bytes;	/* operand-size attribute: 2, 4 or 8 */
	u8 addr_bytes;	/* address-size attribute: 4 or 8 */
	u8 rex;		/* REX prefix, 0 if none */
	u8 seg;		/* last segment-override prefix, 0 if none */
	u8 opcode[3];
	u8 opcode_len;
	bool has_modrm;
	u8 modrm;
	bool has_sib;
	u8 sib;
	s32 displacement;
	u8 disp_bytes;
	u8 imm_bytes;
};

/* 0 when buf holds a complete instruction of the mode, -EINVAL otherwise. */
int insn_decode(struct insn *insn, const void *buf, int buf_len, enum insn_mode m);

#define insn_decode_kernel(_insn, _ptr) insn_decode((_insn), (_ptr), MAX_INSN_SIZE, INSN_MODE_KERN)
