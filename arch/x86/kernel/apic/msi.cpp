// The x86 MSI message: a write into the APIC window whose address carries
// the destination and whose data carries the vector.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <vorex/bug.h>
#include <vorex/msi.h>

// MSI messages may carry destination ID bits 8-14 (a hypervisor feature).
bool x86_msi_msg_ext_dest_id;

#define X86_MSI_BASE_ADDRESS_LOW	0xfee00000u

void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar)
{
	msg->address_lo = X86_MSI_BASE_ADDRESS_LOW | (apic->dest_mode_logical ? 1u << 2 : 0) |
			  ((cfg->dest_apicid & 0xFF) << 12);
	msg->address_hi = 0;
	// Fixed delivery, edge.
	msg->data = cfg->vector & 0xFF;

	if (dmar) {
		// The IOMMU's own interrupts take destination bits 8-31 in the
		// high address word.
		msg->address_hi = cfg->dest_apicid & 0xFFFFFF00u;
	} else if (x86_msi_msg_ext_dest_id) {
		// Bits 8-14 go to address bits 5-11; more cannot be expressed.
		if (!WARN_ON_ONCE(cfg->dest_apicid > 0x7FFF))
			msg->address_lo |= ((cfg->dest_apicid >> 8) & 0x7F) << 5;
	} else {
		// Such APICs need interrupt remapping, which composes its own.
		WARN_ON_ONCE(cfg->dest_apicid > 0xFF);
	}
}
