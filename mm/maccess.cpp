/*
 * Copies that may touch unmapped memory without taking the fault: page
 * faults are disabled for the task, every access has an exception-table
 * entry, and a faulting access makes the copy return -EFAULT.
 */
#include <asm/asm.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/printk.h>
#include <vorex/uaccess.h>

namespace {
/* Chunks are moved regardless of alignment: unaligned access is fine here. */
template <typename T>
struct __packed unaligned {
	T v;
};
} // namespace

/* One load with a fix-up: false when it faulted. */
template <typename T>
static __always_inline bool get_kernel_nofault(void *dst, const void *src)
{
	T val;

	asm goto("1:	mov %[mem], %[val]\n"
		 _ASM_EXTABLE_TYPE(1b, %l[efault], EX_TYPE_DEFAULT)
		 : [val] "=r"(val)
		 : [mem] "m"(static_cast<const unaligned<T> *>(src)->v)
		 :
		 : efault);
	static_cast<unaligned<T> *>(dst)->v = val;
	return true;
efault:
	return false;
}

/* One store with a fix-up: false when it faulted. */
template <typename T>
static __always_inline bool put_kernel_nofault(void *dst, const void *src)
{
	T val = static_cast<const unaligned<T> *>(src)->v;

	asm goto("1:	mov %[val], %[mem]\n"
		 _ASM_EXTABLE_TYPE(1b, %l[efault], EX_TYPE_DEFAULT)
		 : [mem] "=m"(static_cast<unaligned<T> *>(dst)->v)
		 : [val] "r"(val)
		 :
		 : efault);
	return true;
efault:
	return false;
}

/* 8-byte chunks while 8 remain, then one each of 4, 2 and 1 as needed. */
template <bool (*Move8)(void *, const void *), bool (*Move4)(void *, const void *),
	  bool (*Move2)(void *, const void *), bool (*Move1)(void *, const void *)>
static bool copy_chunks(char *dst, const char *src, size_t size)
{
	while (size >= 8) {
		if (!Move8(dst, src))
			return false;
		dst += 8, src += 8, size -= 8;
	}
	if (size >= 4) {
		if (!Move4(dst, src))
			return false;
		dst += 4, src += 4, size -= 4;
	}
	if (size >= 2) {
		if (!Move2(dst, src))
			return false;
		dst += 2, src += 2, size -= 2;
	}
	if (size)
		return Move1(dst, src);
	return true;
}

extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;

	pagefault_disable();
	bool ok = copy_chunks<get_kernel_nofault<u64>, get_kernel_nofault<u32>, get_kernel_nofault<u16>,
			      get_kernel_nofault<u8>>(static_cast<char *>(dst), static_cast<const char *>(src), size);
	pagefault_enable();
	return ok ? 0 : -EFAULT;
}

extern "C" long copy_to_kernel_nofault(void *dst, const void *src, size_t size)
{
	pagefault_disable();
	bool ok = copy_chunks<put_kernel_nofault<u64>, put_kernel_nofault<u32>, put_kernel_nofault<u16>,
			      put_kernel_nofault<u8>>(static_cast<char *>(dst), static_cast<const char *>(src), size);
	pagefault_enable();
	return ok ? 0 : -EFAULT;
}

extern "C" long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count)
{
	const char *src = static_cast<const char *>(unsafe_addr);

	if (unlikely(count <= 0))
		return 0;
	if (!copy_from_kernel_nofault_allowed(unsafe_addr, count))
		return -ERANGE;

	pagefault_disable();
	do {
		if (!get_kernel_nofault<u8>(dst, src)) {
			pagefault_enable();
			dst[0] = '\0';
			return -EFAULT;
		}
		dst++;
		src++;
	} while (dst[-1] && src - static_cast<const char *>(unsafe_addr) < count);
	pagefault_enable();

	dst[-1] = '\0';
	return src - static_cast<const char *>(unsafe_addr);
}

extern "C" void __copy_overflow(int size, unsigned long count)
{
	WARN(1, "Buffer overflow detected (%d < %lu)!\n", size, count);
}
