// The short delay slow port accesses insert after an I/O instruction:
// a write to port 0x80 (or 0xED on boards that misbehave on 0x80), a 2 us
// busy wait, or nothing; chosen by "io_delay=", else by the board table.
#include <asm/io.h>
#include <asm/io_delay.h>
#include <vorex/delay.h>
#include <vorex/dmi.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#define IO_DELAY_TYPE_0X80	0
#define IO_DELAY_TYPE_0XED	1
#define IO_DELAY_TYPE_UDELAY	2
#define IO_DELAY_TYPE_NONE	3

int io_delay_type = IO_DELAY_TYPE_0X80;
static bool io_delay_override;

void native_io_delay(void)
{
	switch (io_delay_type) {
	default:
	case IO_DELAY_TYPE_0X80:
		asm volatile("outb %al, $0x80");
		break;
	case IO_DELAY_TYPE_0XED:
		asm volatile("outb %al, $0xed");
		break;
	case IO_DELAY_TYPE_UDELAY:
		udelay(2);
		break;
	case IO_DELAY_TYPE_NONE:
		break;
	}
}

static int __init dmi_io_delay_0xed_port(const struct dmi_system_id *id)
{
	if (io_delay_type == IO_DELAY_TYPE_0X80) {
		pr_notice("%s: using 0xed I/O delay port\n", id->ident);
		io_delay_type = IO_DELAY_TYPE_0XED;
	}
	return 0;
}

// Boards (all Quanta) that need port 0xED.
static const struct dmi_system_id io_delay_0xed_port_dmi_table[] __initconst = {
	{ dmi_io_delay_0xed_port, "Compaq Presario V6000",
	  { DMI_MATCH(DMI_BOARD_VENDOR, "Quanta"), DMI_MATCH(DMI_BOARD_NAME, "30B7") }, nullptr },
	{ dmi_io_delay_0xed_port, "HP Pavilion dv9000z",
	  { DMI_MATCH(DMI_BOARD_VENDOR, "Quanta"), DMI_MATCH(DMI_BOARD_NAME, "30B9") }, nullptr },
	{ dmi_io_delay_0xed_port, "HP Pavilion dv6000",
	  { DMI_MATCH(DMI_BOARD_VENDOR, "Quanta"), DMI_MATCH(DMI_BOARD_NAME, "30B8") }, nullptr },
	{ dmi_io_delay_0xed_port, "HP Pavilion tx1000",
	  { DMI_MATCH(DMI_BOARD_VENDOR, "Quanta"), DMI_MATCH(DMI_BOARD_NAME, "30BF") }, nullptr },
	{ dmi_io_delay_0xed_port, "Presario F700",
	  { DMI_MATCH(DMI_BOARD_VENDOR, "Quanta"), DMI_MATCH(DMI_BOARD_NAME, "30D3") }, nullptr },
	{}
};

void __init io_delay_init(void)
{
	if (!io_delay_override)
		dmi_check_system(io_delay_0xed_port_dmi_table);
}

int __init io_delay_param(char *s)
{
	if (!s)
		return -EINVAL;

	if (!strcmp(s, "0x80"))
		io_delay_type = IO_DELAY_TYPE_0X80;
	else if (!strcmp(s, "0xed"))
		io_delay_type = IO_DELAY_TYPE_0XED;
	else if (!strcmp(s, "udelay"))
		io_delay_type = IO_DELAY_TYPE_UDELAY;
	else if (!strcmp(s, "none"))
		io_delay_type = IO_DELAY_TYPE_NONE;
	else
		return -EINVAL;

	io_delay_override = true;
	return 0;
}
early_param("io_delay", io_delay_param);
