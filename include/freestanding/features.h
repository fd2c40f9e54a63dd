/* The C++ library's configuration header asks for this; there is no C library. */
#define __GLIBC_PREREQ(maj, min) 0
