/* Loadable modules. */
#pragma once

/* The "Modules linked in:" line of oops and warning reports. */
void print_modules(void);
