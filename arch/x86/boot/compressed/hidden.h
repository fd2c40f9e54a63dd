/* Every symbol of the boot image is local to it: references stay PC-relative, no GOT. */
#pragma GCC visibility push(hidden)
