/* Kernel parameters: named, typed variables set from the command line. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

struct kernel_param;
struct module;
struct kparam_string;
struct kparam_array;

#define KERNEL_PARAM_OPS_FL_NOARG 1

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

#define KERNEL_PARAM_FL_UNSAFE 1
#define KERNEL_PARAM_FL_HWPARAM 2

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	const u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};

extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_bool;

int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);

/* The linker gathers every built-in parameter into one read-only table. */
#define __module_param_call(name, ops, arg, perm, level, flags)                              \
	static const char __param_str_##name[] = #name;                                      \
	static const struct kernel_param __param_##name __used __section("__param")          \
		__aligned(sizeof(void *)) = { __param_str_##name, nullptr, ops, perm, level, \
					      flags, { arg } }

/* A parameter of the kernel itself: no module prefix. */
#define core_param(name, var, type, perm) __module_param_call(name, &param_ops_##type, &var, perm, -1, 0)
#define core_param_cb(name, ops, arg, perm) __module_param_call(name, ops, arg, perm, -1, 0)

extern const struct kernel_param __start___param[], __stop___param[];
