/* Clocks of the common clock framework. */
#pragma once

struct clk;

/* The clock's name, or NULL. */
const char *__clk_get_name(const struct clk *clk);
