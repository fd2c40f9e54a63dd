/* Reports of system state selected by a bit mask. */
#pragma once

void sys_info(unsigned long si_mask);
/* The mask named by a comma-separated list ("tasks,all_bt"); the commas
 * are overwritten. */
unsigned long sys_info_parse_param(char *str);
