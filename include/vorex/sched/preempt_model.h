/* The preemption model the kernel is built with. */
#pragma once

const char *preempt_model_str(void);
