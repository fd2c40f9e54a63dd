/* Tracing switches used by the warning and oops paths. */
#pragma once

void tracing_off(void);
/* Switch tracing off when it is configured to stop on a warning. */
void disable_trace_on_warning(void);
