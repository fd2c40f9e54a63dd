/* Local APIC registers and their bits. Register numbers are the xAPIC
 * memory-mapped offsets; in x2APIC mode register r is MSR 0x800 + (r >> 4). */
#pragma once

#define APIC_DEFAULT_PHYS_BASE	0xfee00000UL
#define APIC_BASE_MSR		0x800
#define APIC_BASE_ENABLE	(1UL << 11)	/* global enable in the APIC-base MSR */

/* An APIC ID no CPU has. */
#define BAD_APICID		0xFFFFu

#define APIC_ID			0x20
#define APIC_LVR		0x30
#define		APIC_LVR_MASK		0xFF00FF
#define		GET_APIC_VERSION(x)	((x) & 0xFFu)
#define		GET_APIC_MAXLVT(x)	(((x) >> 16) & 0xFFu)
#define APIC_TASKPRI		0x80
#define		APIC_TPRI_MASK		0xFFu
#define APIC_EOI		0xB0
#define		APIC_EOI_ACK		0x0
#define APIC_LDR		0xD0
#define APIC_DFR		0xE0
#define APIC_SPIV		0xF0
#define		APIC_SPIV_APIC_ENABLED	(1u << 8)
#define		APIC_VECTOR_MASK	0x000FFu
#define APIC_ISR		0x100
#define APIC_TMR		0x180
#define APIC_IRR		0x200
#define APIC_ESR		0x280
#define APIC_LVTCMCI		0x2F0
#define APIC_ICR		0x300
#define		APIC_DEST_SELF		0x40000u
#define		APIC_DEST_ALLINC	0x80000u
#define		APIC_DEST_ALLBUT	0xC0000u
#define		APIC_ICR_BUSY		0x01000u
#define		APIC_DEST_LOGICAL	0x00800u
#define		APIC_DEST_PHYSICAL	0x00000u
#define		APIC_DM_FIXED		0x00000u
#define		APIC_DM_FIXED_MASK	0x00700u
#define		APIC_DM_LOWEST		0x00100u
#define		APIC_DM_SMI		0x00200u
#define		APIC_DM_REMRD		0x00300u
#define		APIC_DM_NMI		0x00400u
#define		APIC_DM_INIT		0x00500u
#define		APIC_DM_STARTUP		0x00600u
#define		APIC_DM_EXTINT		0x00700u
#define		APIC_INT_LEVELTRIG	0x08000u
#define		APIC_INT_ASSERT		0x04000u
#define APIC_ICR2		0x310
#define		SET_XAPIC_DEST_FIELD(x)	((x) << 24)
#define APIC_LVTT		0x320
#define APIC_LVTTHMR		0x330
#define APIC_LVTPC		0x340
#define APIC_LVT0		0x350
#define		APIC_LVT_TIMER_ONESHOT		(0u << 17)
#define		APIC_LVT_TIMER_PERIODIC		(1u << 17)
#define		APIC_LVT_TIMER_TSCDEADLINE	(2u << 17)
#define		APIC_LVT_MASKED			(1u << 16)
#define		APIC_LVT_LEVEL_TRIGGER		(1u << 15)
#define		APIC_LVT_REMOTE_IRR		(1u << 14)
#define		APIC_INPUT_POLARITY		(1u << 13)
#define		APIC_SEND_PENDING		(1u << 12)
#define		APIC_MODE_MASK			0x700u
#define		GET_APIC_DELIVERY_MODE(x)	(((x) >> 8) & 0x7u)
#define		SET_APIC_DELIVERY_MODE(x, y)	(((x) & ~0x700u) | ((y) << 8))
#define			APIC_MODE_FIXED		0x0u
#define			APIC_MODE_NMI		0x4u
#define			APIC_MODE_EXTINT	0x7u
#define APIC_LVT1		0x360
#define APIC_LVTERR		0x370
#define APIC_TMICT		0x380
#define APIC_TMCCT		0x390
#define APIC_TDCR		0x3E0
#define		APIC_TDR_DIV_TMBASE	(1u << 2)
#define		APIC_TDR_DIV_1		0xBu
#define		APIC_TDR_DIV_2		0x0u
#define		APIC_TDR_DIV_4		0x1u
#define		APIC_TDR_DIV_8		0x2u
#define		APIC_TDR_DIV_16		0x3u
#define		APIC_TDR_DIV_32		0x8u
#define		APIC_TDR_DIV_64		0x9u
#define		APIC_TDR_DIV_128	0xAu
#define APIC_SELF_IPI		0x3F0
#define APIC_EFEAT		0x400
#define APIC_ECTRL		0x410
#define APIC_EILVTn(n)		(0x500 + 0x10 * (n))
#define		APIC_EILVT_NR_MAX	4
#define		APIC_EILVT_MSG_FIX	0x0
#define		APIC_EILVT_MSG_SMI	0x2
#define		APIC_EILVT_MSG_NMI	0x4
#define		APIC_EILVT_MSG_EXT	0x7
#define		APIC_EILVT_MASKED	(1u << 16)

/* x2APIC MSRs beyond the register window arithmetic. */
#define X2APIC_MSR_ID		0x802
#define X2APIC_MSR_LVR		0x803
#define X2APIC_MSR_ICR		0x830

/* The xAPIC ID register holds the ID in bits 31-24. */
#define XAPIC_DEST_CPUS_SHIFT	24

/* Interrupt-command-register destination modes. */
#define APIC_DEST_PHYSICAL_MODE	0
#define APIC_DEST_LOGICAL_MODE	1
