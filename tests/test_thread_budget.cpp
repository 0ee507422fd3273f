// The thread budget of a run: OVRA_NUM_THREADS, else what the host reports
// for its BLAS (maxNumCompThreads here), else the processors at hand; and
// the host is asked only for a run large enough to use threads.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mexapi.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "subhost.h"
#include "thread_budget.h"
#include "thread_setting.h"

namespace {

unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

TEST(ThreadBudget, SettingThenHostThenProcessors) {
  const double NaN = std::nan("");
  const unsigned cpus = processors();
  struct Case {
    const char* env;     // OVRA_NUM_THREADS, null when unset
    double host;         // what maxNumCompThreads reports
    unsigned useful;
    unsigned want;
    bool asks_host;
  };
  const std::vector<Case> cases = {
      {nullptr, 6, 1, 1, false},   {"3", 6, 0, 1, false},  // too small a run
      {"3", 6, 64, 3, false},      {"3", 6, 2, 2, false},  {"1", 6, 64, 1, false},
      {"0012", 6, 64, 12, false},  {"4096", 6, 9000, 4096, false},
      {nullptr, 6, 64, 6, true},   {nullptr, 6, 4, 4, true}, {nullptr, 1, 64, 1, true},
      // Settings that are not a whole number from 1 to 4096 are passed over.
      {"0", 5, 64, 5, true},       {"-2", 5, 64, 5, true},  {"abc", 5, 64, 5, true},
      {"3x", 5, 64, 5, true},      {"", 5, 64, 5, true},    {"4097", 5, 64, 5, true},
      {" 3", 5, 64, 5, true},      {"99999", 5, 64, 5, true},
      // A host answer that is not a thread count leaves the processors.
      {nullptr, 0, 4096, cpus, true}, {nullptr, NaN, 4096, cpus, true},
      {nullptr, 1e9, 4096, cpus, true}, {nullptr, -3, 4096, cpus, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::string("env ") + (c.env ? "\"" + std::string(c.env) + "\"" : "unset") +
                              ", host " + std::to_string(c.host) + ", useful " + std::to_string(c.useful);
    ref::ThreadSetting env(c.env);
    subhost::reset();
    subhost::set_comp_threads(c.host);
    EXPECT_EQ(thread_budget(c.useful), c.want) << label;
    EXPECT_EQ(subhost::called(),
              c.asks_host ? std::vector<std::string>{"maxNumCompThreads"} : std::vector<std::string>{})
        << label;
  }
}

// The gateway asks the host for its thread count only for a run that
// ovra_useful_threads finds large enough, and then once, with either
// method; the count never changes the result.
TEST(ThreadBudget, GatewayAsksOnlyForLargeRuns) {
  ref::ThreadSetting env(nullptr);
  struct Shape { std::uint64_t M, N, K; };
  for (const bool accelerated : {false, true})
  for (const Shape& s : {Shape{4, 3, 2}, Shape{4096, 4, 64}}) {
    std::vector<unsigned char> first;
    for (double host : {1.0, 7.0}) {
      subhost::reset();
      subhost::set_comp_threads(host);
      std::vector<double> A(s.M * s.N), y(s.M * s.K);
      for (std::size_t i = 0; i < A.size(); ++i) A[i] = std::sin(1.0 + i);
      for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(2.0 + 3 * i);
      mxArray* x = subhost::make_double(s.N, s.K, std::vector<double>(s.N * s.K, 0.0));
      mxArray* e = subhost::make_double(s.M, s.K, std::vector<double>(s.M * s.K, 0.0));
      std::vector<const mxArray*> in = {
          subhost::make_double(s.M, s.N, A), subhost::make_double(s.M, s.K, y), x, e,
          subhost::make_logical(0, 0, {}), subhost::make_scalar(0.01),
          subhost::make_double(1, s.K, std::vector<double>(s.K, 3)), subhost::make_scalar(3),
          subhost::make_scalar(0), subhost::make_string("mterm"), subhost::make_scalar(0.01),
          subhost::make_bool(false)};
      if (accelerated)
        in.push_back(subhost::make_fields({{"method", subhost::make_string("accelerated")}}));
      const subhost::Outcome out = subhost::call(mexFunction, 1, in);
      ASSERT_FALSE(out.failed) << out.message;
      const bool large = ovra_useful_threads(s.M, s.N, s.K) > 1;
      EXPECT_EQ(subhost::called(),
                large ? std::vector<std::string>{"maxNumCompThreads"} : std::vector<std::string>{})
          << s.M << "x" << s.N << "x" << s.K << (accelerated ? ", accelerated" : "");
      std::vector<double> bits = subhost::doubles(x), eb = subhost::doubles(e);
      bits.insert(bits.end(), eb.begin(), eb.end());
      std::vector<unsigned char> now(bits.size() * 8);
      std::memcpy(now.data(), bits.data(), now.size());
      if (first.empty())
        first = now;
      else
        EXPECT_EQ(now, first) << "the host's thread count changed the result";
    }
  }
}

}  // namespace
