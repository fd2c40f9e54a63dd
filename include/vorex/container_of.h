/* From a member back to the structure that embeds it. */
#pragma once

#include <cstddef>

namespace vorex_detail {
template <typename T, typename M>
inline std::ptrdiff_t member_offset(M T::*member)
{
	/* Any suitably aligned non-null address will do; nothing is accessed. */
	const T *base = reinterpret_cast<const T *>(alignof(T) * 4096);
	return reinterpret_cast<const char *>(&(base->*member)) -
	       reinterpret_cast<const char *>(base);
}
} // namespace vorex_detail

/* container_of(ptr, &type::member): the type is checked against the member's. */
template <typename T, typename M>
inline T *container_of(M *ptr, M T::*member)
{
	return reinterpret_cast<T *>(reinterpret_cast<char *>(ptr) -
				     vorex_detail::member_offset(member));
}

template <typename T, typename M>
inline const T *container_of(const M *ptr, M T::*member)
{
	return reinterpret_cast<const T *>(reinterpret_cast<const char *>(ptr) -
					   vorex_detail::member_offset(member));
}

/* Like container_of, but a null pointer stays null. */
template <typename T, typename M>
inline T *container_of_safe(M *ptr, M T::*member)
{
	return ptr ? container_of(ptr, member) : nullptr;
}
