/* Back-traces of other CPUs through NMIs. */
#pragma once

/* False when no CPU could be asked. */
bool trigger_all_cpu_backtrace(void);
bool trigger_allbutcpu_cpu_backtrace(int exclude_cpu);
