// Controls of the test allocation stand-in.
#pragma once

// The next n allocations succeed, all later ones fail; -1 never fails.
void host_alloc_fail_after(long n);
// Allocations not yet freed.
long host_alloc_live();
