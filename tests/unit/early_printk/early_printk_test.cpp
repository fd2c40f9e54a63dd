// The early console's option grammar and its serial and VGA output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <asm/early_printk.h>
#include <asm/setup.h>
#include <vorex/console.h>

// What the kernel around the early console provides.
struct boot_params boot_params;
unsigned long page_offset_base;
struct console *early_console;

namespace {

// A 16550 model: register writes per port base, the transmitted bytes, and
// a transmitter that is always ready.
struct uart_model {
	std::map<int, std::vector<uint8_t>> writes;	// register -> values written
	uint8_t lcr = 0;
	std::string tx;
};
std::map<unsigned, uart_model> uarts;	// by base port

std::vector<struct console *> registered;

uart_model *uart_for(uint16_t port, int *reg)
{
	for (unsigned base : { 0x3f8u, 0x2f8u }) {
		if (port >= base && port < base + 8) {
			*reg = port - base;
			return &uarts[base];
		}
	}
	return nullptr;
}

} // namespace

uint8_t inb(uint16_t port)
{
	int reg;
	uart_model *u = uart_for(port, &reg);
	if (!u)
		return 0xff;
	if (reg == 5)
		return 0x20;	// transmit holding register empty
	if (reg == 3)
		return u->lcr;
	return 0;
}

void outb(uint8_t v, uint16_t port)
{
	int reg;
	uart_model *u = uart_for(port, &reg);
	ASSERT_NE(u, nullptr) << "write to port " << port;
	u->writes[reg].push_back(v);
	if (reg == 3)
		u->lcr = v;
	else if (reg == 0 && !(u->lcr & 0x80))
		u->tx += char(v);
}

// Type-1 PCI configuration space with one device, at bus 1, slot 3,
// function 2: dwords by register offset / 4.
uint32_t pci_addr;
uint32_t pci_dev[64];
constexpr uint32_t pci_dev_addr = 0x80000000u | (1 << 16) | (3 << 11) | (2 << 8);

uint32_t inl(uint16_t port)
{
	if (port == 0xcfc && (pci_addr & ~0xfcu) == pci_dev_addr)
		return pci_dev[(pci_addr & 0xfc) / 4];
	return 0xffffffff;
}

void outl(uint32_t v, uint16_t port)
{
	if (port == 0xcf8)
		pci_addr = v;
	else if (port == 0xcfc && (pci_addr & ~0xfcu) == pci_dev_addr)
		pci_dev[(pci_addr & 0xfc) / 4] = v;
}

// The console layer's part: enabled, index 0 when it has none.
void register_console(struct console *con)
{
	if (con->index < 0)
		con->index = 0;
	con->flags |= CON_ENABLED;
	registered.push_back(con);
}

namespace {

class EarlyPrintk : public ::testing::Test {
protected:
	void SetUp() override
	{
		uarts.clear();
		registered.clear();
		early_console = nullptr;
		early_uart_base = 0x3f8;
		kexec_debug_uart_port = 0;
		for (struct console *c : { &early_serial_console, &early_vga_console }) {
			c->index = -1;
			c->flags = CON_PRINTBUFFER;
		}
		boot_params = {};
	}
	static int setup(const char *arg)
	{
		std::string copy(arg);
		return setup_early_printk(copy.data());
	}
	// Divisor the UART at base was last programmed with, or -1.
	static int divisor(unsigned base)
	{
		uart_model &u = uarts[base];
		if (u.writes[0].empty() || u.writes[1].size() < 2)
			return -1;
		return u.writes[0].back() | (u.writes[1].back() << 8);
	}
};

TEST_F(EarlyPrintk, SerialOptionsSelectPortAndSpeed)
{
	struct {
		const char *arg;
		unsigned base;
		int divisor;
		bool keep;
	} cases[] = {
		{ "serial,ttyS1,115200,keep", 0x2f8, 1, true },
		{ "ttyS7", 0x3f8, 12, false },
		{ "serial", 0x3f8, 12, false },
		{ "serial,0x3f8,115200", 0x3f8, 1, false },
		{ "serial,0x2f8", 0x2f8, 12, false },
		{ "ttyS0,38400", 0x3f8, 3, false },
		{ "serial,ttyS1,0", 0x2f8, 12, false },
		{ "serial,ttyS0,fast", 0x3f8, 12, false },
		{ "serial,ttyS0,0x4b00", 0x3f8, 6, false },	// 19200, any base
		{ "serial,ttyS0,230400", 0x3f8, 1, false },	// no divisor 0
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		SetUp();
		EXPECT_EQ(setup(c.arg), 0);
		EXPECT_EQ(early_uart_base, c.base);
		EXPECT_EQ(divisor(c.base), c.divisor);
		// 8n1, no interrupts, no FIFO, DTR and RTS; divisor latch closed again.
		uart_model &u = uarts[c.base];
		EXPECT_EQ(u.writes[1].front(), 0);
		EXPECT_EQ(u.writes[2].back(), 0);
		EXPECT_EQ(u.writes[4].back(), 3);
		EXPECT_EQ(u.lcr, 0x03);
		EXPECT_EQ(kexec_debug_uart_port, c.base);
		ASSERT_EQ(registered.size(), 1u);
		EXPECT_EQ(registered[0], &early_serial_console);
		EXPECT_EQ(early_console, &early_serial_console);
		EXPECT_EQ(!(early_serial_console.flags & CON_BOOT), c.keep);
	}
}

TEST_F(EarlyPrintk, SecondUartKeywordReprogramsButRegistersOnce)
{
	testing::internal::CaptureStderr();
	setup("serial,0x3f8,ttyS1");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(registered.size(), 1u);
	EXPECT_EQ(early_uart_base, 0x2f8u);
	EXPECT_EQ(divisor(0x2f8), 12);
	EXPECT_NE(err.find("ERROR: earlyprintk= earlyser already used\n"), std::string::npos) << err;

	// Once an early console exists, a further value is ignored.
	uarts.clear();
	setup("ttyS0,115200");
	EXPECT_TRUE(uarts.empty());
	EXPECT_EQ(registered.size(), 1u);
}

TEST_F(EarlyPrintk, ValuesThatSelectNothing)
{
	// No VGA text mode reported; no keyword at all; keyword at the very end.
	for (const char *arg : { "vga", "", "bogus", "keep" }) {
		SCOPED_TRACE(arg);
		SetUp();
		EXPECT_EQ(setup(arg), 0);
		EXPECT_TRUE(registered.empty());
		EXPECT_TRUE(uarts.empty());
	}
	EXPECT_EQ(setup_early_printk(nullptr), 0);
}

TEST_F(EarlyPrintk, SerialWriteTurnsNewlineIntoCrLf)
{
	setup("ttyS0");
	early_serial_write(&early_serial_console, "a\nb", 3);
	// Stops at a NUL within the count, and at the count.
	early_serial_write(&early_serial_console, "c\0d", 3);
	early_serial_write(&early_serial_console, "efg", 2);
	EXPECT_EQ(uarts[0x3f8].tx, std::string("a\r\nbcef"));
}

TEST_F(EarlyPrintk, VgaScrollsWhenTheScreenIsFull)
{
	static uint16_t screen[25 * 80];
	page_offset_base = reinterpret_cast<unsigned long>(screen) - 0xb8000;
	boot_params.screen_info.orig_video_isVGA = 1;
	boot_params.screen_info.orig_video_cols = 80;
	boot_params.screen_info.orig_video_lines = 25;
	boot_params.screen_info.orig_y = 0;
	setup("vga");
	ASSERT_EQ(registered.size(), 1u);
	EXPECT_EQ(registered[0], &early_vga_console);

	auto row_text = [](int row, int len) {
		std::string s;
		for (int i = 0; i < len; i++)
			s += char(screen[row * 80 + i] & 0xff);
		return s;
	};
	for (int i = 0; i < 25; i++) {
		char line[8];
		snprintf(line, sizeof(line), "L%02d\r\n", i);
		early_vga_write(&early_vga_console, line, 5);
	}
	EXPECT_EQ(row_text(0, 3), "L00");
	EXPECT_EQ(row_text(24, 3), "L24");
	early_vga_write(&early_vga_console, "L25", 3);
	EXPECT_EQ(row_text(0, 3), "L01");
	EXPECT_EQ(row_text(23, 3), "L24");
	EXPECT_EQ(row_text(24, 3), "L25");
	EXPECT_EQ(screen[24 * 80 + 3], 0x0720);	// the rest of the new row is blank
	EXPECT_EQ(screen[24 * 80 + 79], 0x0720);
	EXPECT_EQ(screen[24 * 80], 0x0700 | 'L');	// attribute 7

	// A full row wraps to the next one.
	std::string wide(81, 'x');
	early_vga_write(&early_vga_console, wide.c_str(), 81);
	EXPECT_EQ(screen[23 * 80 + 79], 0x0700 | 'x');
	EXPECT_EQ(screen[24 * 80], 0x0700 | 'x');
}

TEST_F(EarlyPrintk, PciSerialCardByClassOrForce)
{
	struct {
		const char *arg;
		uint32_t class_rev;	// class, programming interface, revision
		bool configured;	// base and command register taken from the card
		int divisor;		// -1: UART left as it was
	} cases[] = {
		{ "pciserial,01:03.2,115200", 0x07000200, true, 1 },
		{ "pciserial,01:03.2", 0x07030200, true, 12 },		// modem; default speed
		{ "pciserial,01:03.2,nocfg", 0x07000200, true, -1 },
		{ "pciserial,01:03.2,115200", 0x07000100, false, -1 },	// not 16550-compatible
		{ "pciserial,01:03.2,115200", 0x0c030000, false, -1 },	// not a serial device
		{ "pciserial,force,01:03.2,0x4b00", 0x0c030000, true, 6 },
		{ "pciserial,01.03.2,115200", 0x07000200, false, -1 },	// no bus separator
		{ "pciserial,01:03:2,115200", 0x07000200, false, -1 },	// no function separator
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		SetUp();
		memset(pci_dev, 0, sizeof(pci_dev));
		pci_dev[1] = 0x02800000;	// status bits, decoding off
		pci_dev[2] = c.class_rev;
		pci_dev[4] = 0x2f9;		// I/O BAR at 0x2f8
		EXPECT_EQ(setup(c.arg), 0);
		EXPECT_EQ(early_uart_base, c.configured ? 0x2f8u : 0x3f8u);
		EXPECT_EQ(pci_dev[1], c.configured ? 0x02800001u : 0x02800000u);	// I/O decoding on
		EXPECT_EQ(divisor(0x2f8), c.divisor);
		EXPECT_TRUE(uarts[0x3f8].writes.empty());
		// Registered whenever the keyword matched.
		ASSERT_EQ(registered.size(), 1u);
		EXPECT_EQ(registered[0], &early_serial_console);
	}
}

// Last: switches the UART accessors to MMIO for the rest of the process.
TEST_F(EarlyPrintk, Mmio32UsesWordRegisters)
{
	static uint32_t regs[8];
	regs[5] = 0x20;
	page_offset_base = reinterpret_cast<unsigned long>(regs) - 0xfe000000;
	setup("mmio32,0xfe000000,115200");
	EXPECT_EQ(early_uart_base, reinterpret_cast<unsigned long>(regs));
	EXPECT_EQ(regs[3], 0x03u);	// line control, 4 bytes per register
	EXPECT_EQ(regs[4], 0x03u);	// modem control
	EXPECT_EQ(regs[1], 0u);		// divisor high, then interrupt enable 0
	EXPECT_EQ(regs[0], 1u);		// divisor low
	EXPECT_EQ(kexec_debug_uart_port, 0u);
	EXPECT_TRUE(uarts.empty());
	early_serial_write(&early_serial_console, "z", 1);
	EXPECT_EQ(regs[0], uint32_t('z'));
}

} // namespace
