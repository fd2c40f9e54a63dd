/* Reports of system state selected by a bit mask. */
#pragma once

void sys_info(unsigned long si_mask);
