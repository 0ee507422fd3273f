// OVRA_NUM_THREADS set for the length of a scope, for the tests that run
// the plug-in's thread budget.
#ifndef OVRA_TESTS_THREAD_SETTING_H
#define OVRA_TESTS_THREAD_SETTING_H

#include <stdlib.h>

namespace ref {

// OVRA_NUM_THREADS as given (null: unset) while it lives; unset after.
struct ThreadSetting {
  explicit ThreadSetting(const char* value) {
    if (value)
      setenv("OVRA_NUM_THREADS", value, 1);
    else
      unsetenv("OVRA_NUM_THREADS");
  }
  ~ThreadSetting() { unsetenv("OVRA_NUM_THREADS"); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;
};

}  // namespace ref

#endif
