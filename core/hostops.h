// The few host services the solver uses: work memory, the console and the
// user's interrupt (Ctrl-C).
// They are provided by whichever host loads the plug-in (or by the
// substitute host in tests); the solver needs no host types.
#ifndef OVRA_CORE_HOSTOPS_H
#define OVRA_CORE_HOSTOPS_H

#include <cstddef>

extern "C" {
// A block of n bytes; on refusal the host ends the call, so it never returns null.
void* mxMalloc(std::size_t n);
void mxFree(void* ptr);
int mexPrintf(const char* fmt, ...);
int mexEvalString(const char* command);
}

// Whether the user has asked to stop the run; polled before every iteration.
bool ovra_interrupt_pending();
// Ends the call through the host's interrupt path, once no work memory is held.
[[noreturn]] void ovra_interrupt_leave();

#endif
