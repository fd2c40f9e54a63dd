/* Panic state shared with the code that must behave differently during a panic. */
#pragma once

extern "C" {
/* A panic is in progress (some CPU owns it). */
bool panic_in_progress(void);
/* This CPU handles the panic. */
bool panic_on_this_cpu(void);
/* A panic is in progress and another CPU handles it. */
bool panic_on_other_cpu(void);
}
