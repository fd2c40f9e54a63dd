/* Freestanding stand-in: assertions compile away (the library is built without NDEBUG checks). */
#pragma once

#define assert(expr) ((void)0)
