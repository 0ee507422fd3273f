// The host's services for the solver, from the host's MEX interface.
#include "host_services.h"

#include <cstring>

#include "mexapi.h"

namespace {

void flush_console() { mexEvalString("drawnow;"); }

void leave_interrupted() { ovra_interrupt_leave(); }

}  // namespace

ovra_host host_services() {
  return ovra_host{mxMalloc,      mxFree,   mexPrintf, flush_console, ovra_interrupt_pending,
                   leave_interrupted, nullptr, nullptr, false, nullptr, nullptr};
}

ovra_rule rule_named(const char* approach) {
  return std::strcmp(approach, "mterm") == 0 ? ovra_rule_keep_m : ovra_rule_threshold;
}
