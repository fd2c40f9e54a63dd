/* Greatest common divisor. */
#pragma once

unsigned long gcd(unsigned long a, unsigned long b) __attribute__((const));
