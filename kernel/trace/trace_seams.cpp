// Seam: tracing does not exist yet: there is nothing to switch off and
// trace events record nothing.
#include <trace/events/error_report.h>
#include <vorex/compiler.h>
#include <vorex/ftrace.h>

__weak void tracing_off(void)
{
}

__weak void disable_trace_on_warning(void)
{
}

__weak void trace_error_report_end(enum error_detector error_detector, unsigned long id)
{
}
