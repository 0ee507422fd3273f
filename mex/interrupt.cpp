// Ctrl-C during a run: the host's own interrupt state, polled between
// iterations, and the way out of the call once the solver has let go of its
// work memory.
//
// GNU Octave: Octave's interrupt state, through its C++ interface; the call
// ends with Octave's own interrupt, so Octave returns to its prompt and
// unwind_protect cleanup runs. MATLAB: utIsInterruptPending of libut, unless
// built with OVRA_NO_INTERRUPT_POLL; the call ends with one line through the
// host's error operation.
#include <cstdlib>

#include "host_services.h"
#include "mexapi.h"
#include "poll_hooks.h"

void (*ovra_poll_hook)() = nullptr;
void (*ovra_leave_hook)() = nullptr;

#if defined(OVRA_HOST_OCTAVE)

#include <exception>

#include <octave/quit.h>

namespace {

// What Octave raised at the poll, carried to the leave of the same call.
std::exception_ptr raised;

}  // namespace

bool ovra_interrupt_pending() {
  if (ovra_poll_hook) ovra_poll_hook();
  if (!octave_signal_caught) return false;
  // Octave answers a pending Ctrl-C by raising its interrupt; other signals
  // are handled and the run goes on.
  try {
    octave_quit();
  } catch (...) {
    raised = std::current_exception();
    return true;
  }
  return false;
}

void ovra_interrupt_leave() {
  if (ovra_leave_hook) ovra_leave_hook();
  std::exception_ptr e = raised;
  raised = nullptr;
  if (e) std::rethrow_exception(e);
  throw octave::interrupt_exception();
}

#else

bool ovra_interrupt_pending() {
  if (ovra_poll_hook) ovra_poll_hook();
#if defined(OVRA_NO_INTERRUPT_POLL)
  return false;
#else
  return utIsInterruptPending();
#endif
}

void ovra_interrupt_leave() {
  if (ovra_leave_hook) ovra_leave_hook();
  mexErrMsgTxt("ovra was interrupted; x and e hold the last finished iteration.");
  std::abort();
}

#endif
