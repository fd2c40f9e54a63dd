/* Option lookup in the raw boot command line, before the parameter parser runs. */
#pragma once

/* 1-based position of the word equal to option, 0 if absent, -1 for no command line. */
int cmdline_find_option_bool(const char *cmdline_ptr, const char *option);
/* Copies the value of the last option=value word; its full length, or -1 if absent. */
int cmdline_find_option(const char *cmdline_ptr, const char *option, char *buffer, int bufsize);
