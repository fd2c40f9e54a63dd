/* Type-checked minimum, maximum, clamp and swap. */
#pragma once

#include <type_traits>

/* Both operands must share a type (after integral promotion), as the kernel's min() demands. */
template <typename A, typename B>
constexpr auto min(A a, B b)
{
	static_assert(std::is_same_v<decltype(+a), decltype(+b)> ||
			      (std::is_signed_v<decltype(+a)> == std::is_signed_v<decltype(+b)>),
		      "min() of mixed signedness: use min_t()");
	using T = std::common_type_t<A, B>;
	return static_cast<T>(a) < static_cast<T>(b) ? static_cast<T>(a) : static_cast<T>(b);
}

template <typename A, typename B>
constexpr auto max(A a, B b)
{
	static_assert(std::is_same_v<decltype(+a), decltype(+b)> ||
			      (std::is_signed_v<decltype(+a)> == std::is_signed_v<decltype(+b)>),
		      "max() of mixed signedness: use max_t()");
	using T = std::common_type_t<A, B>;
	return static_cast<T>(a) > static_cast<T>(b) ? static_cast<T>(a) : static_cast<T>(b);
}

#define min_t(type, a, b) (::min(static_cast<type>(a), static_cast<type>(b)))
#define max_t(type, a, b) (::max(static_cast<type>(a), static_cast<type>(b)))

template <typename T, typename L, typename H>
constexpr T clamp(T val, L lo, H hi)
{
	return val < static_cast<T>(lo) ? static_cast<T>(lo) : (val > static_cast<T>(hi) ? static_cast<T>(hi) : val);
}

#define clamp_t(type, v, lo, hi) (::clamp(static_cast<type>(v), static_cast<type>(lo), static_cast<type>(hi)))
#define clamp_val(v, lo, hi) (::clamp((v), (lo), (hi)))

template <typename T>
constexpr void swap(T &a, T &b)
{
	T t = a;
	a = b;
	b = t;
}
