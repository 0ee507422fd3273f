// What the gateway does at the solver's Ctrl-C polls, beside asking the
// host: set for a call by the gateway, null outside one.
#ifndef OVRA_MEX_POLL_HOOKS_H
#define OVRA_MEX_POLL_HOOKS_H

// Called at each poll, on the host's thread, while no worker runs.
extern void (*ovra_poll_hook)();
// Called before the call leaves through the host's interrupt.
extern void (*ovra_leave_hook)();

#endif
