// Standard value types of kernel parameters: int, unsigned int, unsigned
// long and bool. Numbers are parsed in base 0; get writes the value and a
// newline.
#include <vorex/errno.h>
#include <vorex/kstrtox.h>
#include <vorex/moduleparam.h>
#include <vorex/sprintf.h>

static constexpr size_t PARAM_GET_MAX = 4096;

int param_set_int(const char *val, const struct kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return kstrtoint(val, 0, static_cast<int *>(kp->arg));
}

int param_get_int(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_MAX, "%i\n", *static_cast<int *>(kp->arg));
}

int param_set_uint(const char *val, const struct kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return kstrtouint(val, 0, static_cast<unsigned int *>(kp->arg));
}

int param_get_uint(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_MAX, "%u\n", *static_cast<unsigned int *>(kp->arg));
}

int param_set_ulong(const char *val, const struct kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return kstrtoul(val, 0, static_cast<unsigned long *>(kp->arg));
}

int param_get_ulong(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_MAX, "%lu\n", *static_cast<unsigned long *>(kp->arg));
}

int param_set_bool(const char *val, const struct kernel_param *kp)
{
	// No value means "1".
	if (!val)
		val = "1";
	return kstrtobool(val, static_cast<bool *>(kp->arg));
}

int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *static_cast<bool *>(kp->arg) ? 'Y' : 'N');
}

const struct kernel_param_ops param_ops_int = { 0, param_set_int, param_get_int, nullptr };
const struct kernel_param_ops param_ops_uint = { 0, param_set_uint, param_get_uint, nullptr };
const struct kernel_param_ops param_ops_ulong = { 0, param_set_ulong, param_get_ulong, nullptr };
const struct kernel_param_ops param_ops_bool = { KERNEL_PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool,
						 nullptr };
