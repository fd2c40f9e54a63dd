/* Firmware nodes: the operations the name printers use. */
#pragma once

struct fwnode_handle;

struct fwnode_operations {
	const char *(*get_name)(const struct fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const struct fwnode_handle *fwnode);
	struct fwnode_handle *(*get_parent)(const struct fwnode_handle *fwnode);
};

struct fwnode_handle {
	const struct fwnode_operations *ops;
};
