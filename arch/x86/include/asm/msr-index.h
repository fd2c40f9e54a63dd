/* Model-specific register numbers and bits used at start-up. */
#pragma once

#define MSR_EFER		0xc0000080
#define MSR_FS_BASE		0xc0000100
#define MSR_GS_BASE		0xc0000101
#define MSR_KERNEL_GS_BASE	0xc0000102

#define _EFER_SCE		0	/* SYSCALL/SYSRET */
#define _EFER_LME		8
#define _EFER_LMA		10
#define _EFER_NX		11
#define EFER_SCE		(1 << _EFER_SCE)
#define EFER_NX			(1 << _EFER_NX)

#define MSR_IA32_APICBASE	0x0000001b
#define X2APIC_ENABLE_BIT	10
#define X2APIC_ENABLE		(1UL << X2APIC_ENABLE_BIT)
#define APIC_BASE_MSR		0x800
#define MSR_X2APIC_ID		(APIC_BASE_MSR + (0x20 >> 4))	/* 0x802 */
#define APIC_ID			0x20

#define MSR_IA32_MISC_ENABLE	0x000001a0
#define MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT 34

#define MSR_IA32_CR_PAT		0x00000277

#define MSR_IA32_UCODE_REV	0x0000008b
#define MSR_IA32_ARCH_CAPABILITIES 0x0000010a
#define MSR_PPIN_CTL		0x0000004e
#define MSR_PPIN		0x0000004f
#define MSR_AMD_PPIN_CTL	0xc00102f0
#define MSR_AMD_PPIN		0xc00102f1
#define MSR_AMD64_PATCH_LEVEL	0x0000008b
#define MSR_AMD64_BU_CFG2	0xc001102a
