// Seam: there are no device-tree nodes; none has a firmware node.
#include <vorex/compiler.h>

struct device_node;
struct fwnode_handle;

__weak struct fwnode_handle *of_fwnode_handle(struct device_node *node) { return nullptr; }
