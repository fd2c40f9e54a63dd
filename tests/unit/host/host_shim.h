// What host unit tests may ask of the shim.
#pragma once

// Number of WARN()s fired so far in this process.
int host_warn_count();
