// Time records copied from and to user space, in their 64-bit and older
// 32-bit layouts; a fault gives -EFAULT.
#include <vorex/errno.h>
#include <vorex/time64.h>
#include <vorex/uaccess.h>

int get_timespec64(struct timespec64 *ts, const void __user *uts)
{
	struct { s64 tv_sec; s64 tv_nsec; } kts;

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	ts->tv_nsec = kts.tv_nsec;
	return 0;
}

int put_timespec64(const struct timespec64 *ts, void __user *uts)
{
	struct { s64 tv_sec; s64 tv_nsec; } kts = { ts->tv_sec, ts->tv_nsec };

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_itimerspec64(struct itimerspec64 *it, const void __user *uit)
{
	const char __user *p = static_cast<const char __user *>(uit);
	int ret = get_timespec64(&it->it_interval, p);

	return ret ? ret : get_timespec64(&it->it_value, p + 16);
}

int put_itimerspec64(const struct itimerspec64 *it, void __user *uit)
{
	char __user *p = static_cast<char __user *>(uit);
	int ret = put_timespec64(&it->it_interval, p);

	return ret ? ret : put_timespec64(&it->it_value, p + 16);
}

int get_old_timespec32(struct timespec64 *ts, const void __user *uts)
{
	struct old_timespec32 t;

	if (copy_from_user(&t, uts, sizeof(t)))
		return -EFAULT;
	ts->tv_sec = t.tv_sec;
	ts->tv_nsec = t.tv_nsec;
	return 0;
}

int put_old_timespec32(const struct timespec64 *ts, void __user *uts)
{
	struct old_timespec32 t = { (s32)ts->tv_sec, (s32)ts->tv_nsec };

	return copy_to_user(uts, &t, sizeof(t)) ? -EFAULT : 0;
}

int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits)
{
	if (get_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    get_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}

int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits)
{
	if (put_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    put_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}
