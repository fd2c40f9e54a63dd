/* The early boot consoles ("earlyprintk="). */
#pragma once

struct console;

extern struct console early_serial_console;
extern struct console early_vga_console;
/* Base of the early UART: an I/O port, or the mapping of its MMIO registers. */
extern unsigned long early_uart_base;
/* The UART chosen, for the kexec relocator's exception dump. */
extern unsigned long kexec_debug_uart_port;
extern unsigned long kexec_debug_uart_mmio32;

int setup_early_printk(char *buf);
void early_serial_init(const char *s);
void early_serial_write(struct console *con, const char *s, unsigned int n);
void early_vga_write(struct console *con, const char *str, unsigned int n);
