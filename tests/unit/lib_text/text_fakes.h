// Host stand-in for user memory faults (text_fakes.cpp).
#pragma once

// A user copy reaching this address stops there; null: never fault.
extern const char *host_user_fault_at;
