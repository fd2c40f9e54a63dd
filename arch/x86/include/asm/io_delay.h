/* The delay after slow port accesses. */
#pragma once

/* 0: port 0x80, 1: port 0xED, 2: 2 us busy wait, 3: none. */
extern int io_delay_type;
void native_io_delay(void);
/* Consults the board table unless "io_delay=" chose already. */
void io_delay_init(void);
int io_delay_param(char *s);
