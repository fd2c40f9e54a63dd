/* Small x86 library helpers. */
#pragma once

/* Characters of val printed in decimal, minus sign included. */
int num_digits(int val);
