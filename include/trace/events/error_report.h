/* The error_report_end trace event. */
#pragma once

enum error_detector {
	ERROR_DETECTOR_KFENCE = 0,
	ERROR_DETECTOR_KASAN = 1,
	ERROR_DETECTOR_WARN = 2,
};

void trace_error_report_end(enum error_detector error_detector, unsigned long id);
