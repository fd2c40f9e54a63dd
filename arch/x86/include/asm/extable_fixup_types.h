/*
 * Exception-table entry data word: bits 0-7 the fix-up type, bits 8-11 a
 * register number, bits 12-15 flags, bits 16-31 a signed immediate. Shared
 * by C and assembly, so plain numbers only.
 */
#pragma once

#define EX_DATA_TYPE_MASK	((int)0x000000FF)
#define EX_DATA_REG_MASK	((int)0x00000F00)
#define EX_DATA_FLAG_MASK	((int)0x0000F000)
#define EX_DATA_IMM_MASK	((int)0xFFFF0000)

#define EX_DATA_REG_SHIFT	8
#define EX_DATA_FLAG_SHIFT	12
#define EX_DATA_IMM_SHIFT	16

#define EX_DATA_REG(reg)	((reg) << EX_DATA_REG_SHIFT)
#define EX_DATA_FLAG(flag)	((flag) << EX_DATA_FLAG_SHIFT)
#define EX_DATA_IMM(imm)	((imm) << EX_DATA_IMM_SHIFT)

/* Register numbers as the instruction encoder numbers them. */
#define EX_REG_AX	0
#define EX_REG_CX	1
#define EX_REG_DX	2
#define EX_REG_BX	3
#define EX_REG_SP	4
#define EX_REG_BP	5
#define EX_REG_SI	6
#define EX_REG_DI	7
#define EX_REG_R8	8
#define EX_REG_R9	9
#define EX_REG_R10	10
#define EX_REG_R11	11
#define EX_REG_R12	12
#define EX_REG_R13	13
#define EX_REG_R14	14
#define EX_REG_R15	15

/* Flags: clear the saved AX and/or DX on fix-up. */
#define EX_FLAG_CLEAR_AX	EX_DATA_FLAG(1)
#define EX_FLAG_CLEAR_DX	EX_DATA_FLAG(2)
#define EX_FLAG_CLEAR_AX_DX	EX_DATA_FLAG(3)

/* Types. */
#define EX_TYPE_NONE			 0
#define EX_TYPE_DEFAULT			 1
#define EX_TYPE_FAULT			 2
#define EX_TYPE_UACCESS			 3
#define EX_TYPE_CLEAR_FS		 5
#define EX_TYPE_FPU_RESTORE		 6
#define EX_TYPE_BPF			 7
#define EX_TYPE_WRMSR			 8
#define EX_TYPE_RDMSR			 9
#define EX_TYPE_WRMSR_SAFE		10 /* register := -EIO */
#define EX_TYPE_RDMSR_SAFE		11 /* register := -EIO */
#define EX_TYPE_WRMSR_IN_MCE		12
#define EX_TYPE_RDMSR_IN_MCE		13
#define EX_TYPE_DEFAULT_MCE_SAFE	14
#define EX_TYPE_FAULT_MCE_SAFE		15
#define EX_TYPE_POP_REG			16 /* sp += sizeof(long) */
#define EX_TYPE_IMM_REG			17 /* register := (long)imm */
#define EX_TYPE_EFAULT_REG		(EX_TYPE_IMM_REG | EX_DATA_IMM(-14))
#define EX_TYPE_ZERO_REG		(EX_TYPE_IMM_REG | EX_DATA_IMM(0))
#define EX_TYPE_FAULT_SGX		18
#define EX_TYPE_UCOPY_LEN		19 /* cx := reg + imm*cx */
#define EX_TYPE_ZEROPAD			20 /* word-at-a-time load past a page end */
#define EX_TYPE_ERETU			21
