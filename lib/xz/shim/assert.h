/* Freestanding stand-in: assertions compile away, as in a release build. */
#pragma once

#define assert(expr) ((void)0)
