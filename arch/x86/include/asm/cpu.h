/* Decoding of the CPUID leaf 1 processor signature. */
#pragma once

unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);
