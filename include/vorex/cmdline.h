/* Parsers for boot options, module parameters and argument strings. */
#pragma once

#include <vorex/gfp.h>
#include <vorex/types.h>

/* 0: no number, 1: number and end, 2: number and a comma (skipped), 3: number and '-' (a range). */
int get_option(char **str, int *pint);
/* Comma list with ranges into ints[1..]; ints[0] = count; returns the unparsed rest. */
char *get_options(const char *str, int nints, int *ints);
/* Number with an optional K/M/G/T/P/E suffix; *retptr = end. */
unsigned long long memparse(const char *ptr, char **retptr);
/* Is option one of the comma-separated words of str? */
bool parse_option_str(const char *str, const char *option);
/* Splits one param[=value] argument in place; returns the next argument. */
char *next_arg(char *args, char **param, char **val);

/* A white-space separated argument vector in one allocation; free with argv_free. */
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
