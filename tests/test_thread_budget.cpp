// The thread budget of a run: OVRA_NUM_THREADS, else what the host reports
// for its BLAS (maxNumCompThreads here), else the processors at hand; and
// the host is asked only for a run large enough to use threads.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mexapi.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "subhost.h"
#include "thread_budget.h"
#include "thread_setting.h"
#include "worker_threads.h"

namespace {

// The processors this process may run on, within the CPU quota of its
// control group where a container sets one.
unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return within_quota(sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1);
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

// The dynamic choice of a call's threads: what the machine can give, the
// environment that turns it off, the host's BLAS held at the count for the
// call and given back on every way out.
namespace {

// The tests above, and every other test in this program that compares bits
// across runs, keep the fixed counts unless the caller chose otherwise; the
// tests below set OVRA_DYNAMIC themselves.
const bool kFixedByDefault = setenv("OVRA_DYNAMIC", "0", 0) == 0;

// An environment variable as given (null: unset) while it lives, and as it
// was after.
struct EnvSetting {
  std::string name, before;
  bool was_set;
  EnvSetting(const char* n, const char* value) : name(n) {
    const char* old = getenv(n);
    was_set = old != nullptr;
    if (old) before = old;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvSetting() {
    if (was_set)
      setenv(name.c_str(), before.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// The machine the dynamic choice sees, and how often it was read.
MachineLoad fake_load = {8, 1, 1};
int fake_reads = 0;
bool fake_reader(unsigned, MachineLoad* load) {
  ++fake_reads;
  *load = fake_load;
  return true;
}
// A machine whose load changes at each reading: 1, 5, 9, ... others busy.
bool changing_reader(unsigned, MachineLoad* load) {
  *load = MachineLoad{8, 1 + static_cast<unsigned>(4 * (fake_reads++ % 3)), 1};
  return true;
}

// The fake machine for the dynamic choice while it lives; the machine's own
// after.
struct FakeMachine {
  EnvSetting dynamic{"OVRA_DYNAMIC", nullptr}, ovra{"OVRA_NUM_THREADS", nullptr},
      openblas{"OPENBLAS_NUM_THREADS", nullptr}, go{"GOTO_NUM_THREADS", nullptr},
      omp{"OMP_NUM_THREADS", nullptr};
  explicit FakeMachine(machine_reader reader = fake_reader, double seconds = 2.0) {
    fake_reads = 0;
    set_machine_reader(reader, seconds);
  }
  ~FakeMachine() { set_machine_reader(nullptr, 2.0); }
};

struct CallRun {
  bool failed;
  std::string message;
  std::vector<double> x, e, stats;
};

// One call of the gateway, with the settings struct (accelerated, reltol 0)
// or with twelve inputs, and a second output, on a problem of these
// dimensions.
CallRun run_call(std::uint64_t M, std::uint64_t N, std::uint64_t K, double maxiter,
                 bool verbose = false, bool settings = true) {
  // A step below 1 / norm(A)^2 (about 2 / (M*N)), so that no run diverges.
  const double mi = 0.5 / static_cast<double>(M * N);
  std::vector<double> A(M * N), y(M * K);
  for (std::size_t i = 0; i < A.size(); ++i) A[i] = std::sin(1.0 + i);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(2.0 + 3 * i);
  mxArray* x = subhost::make_double(N, K, std::vector<double>(N * K, 0.0));
  mxArray* e = subhost::make_double(M, K, std::vector<double>(M * K, 0.0));
  std::vector<const mxArray*> in = {
      subhost::make_double(M, N, A), subhost::make_double(M, K, y), x, e,
      subhost::make_logical(0, 0, {}), subhost::make_scalar(0.01),
      subhost::make_double(1, K, std::vector<double>(K, 3)), subhost::make_scalar(maxiter),
      subhost::make_scalar(0), subhost::make_string("mterm"), subhost::make_scalar(mi),
      subhost::make_bool(verbose)};
  if (settings) in.push_back(subhost::make_fields({{"method", subhost::make_string("accelerated")}}));
  const subhost::Outcome out = subhost::call(mexFunction, 2, in);
  CallRun r{out.failed, out.message, subhost::doubles(x), subhost::doubles(e), {}};
  if (!out.failed) r.stats = subhost::doubles(out.plhs[1]);
  return r;
}

TEST(DynamicThreads, WhatTheMachineCanGive) {
  struct Case {
    unsigned processors, running, ours, ceiling, want;
  };
  const std::vector<Case> cases = {
      {16, 1, 1, 16, 16},    // idle: all of them
      {16, 9, 1, 16, 8},     // half busy
      {16, 17, 1, 16, 1},    // as busy as it has processors
      {16, 40, 1, 16, 1},    // busier still: at least one
      {16, 3, 5, 16, 16},    // our own threads are not the machine's load
      {16, 1, 1, 6, 6},      // never above the ceiling
      {4, 2, 1, 6, 3},       // nor above the processors less the others
      {1, 1, 1, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(threads_free(c.processors, c.running, c.ours, c.ceiling), c.want)
        << c.processors << " processors, " << c.running << " running, " << c.ours << " ours";
}

TEST(DynamicThreads, ReadsTheKernelsTexts) {
  EXPECT_EQ(loadavg_running("0.10 1.76 1.44 1/257 17551\n"), 1);
  EXPECT_EQ(loadavg_running("15.02 14.99 12.00 31/1257 9"), 31);
  EXPECT_EQ(loadavg_running("0.10 1.76 1.44"), -1);
  EXPECT_EQ(loadavg_running("0.10 1.76 1.44 x/257 1"), -1);
  EXPECT_EQ(loadavg_running(""), -1);
  EXPECT_TRUE(stat_running("4242 (octave-cli) R 1 4242 4242 0 -1"));
  EXPECT_TRUE(stat_running("4242 (a (b) S) R 1 2"));  // a name with ") S" in it
  EXPECT_FALSE(stat_running("4242 (octave-cli) S 1 4242"));
  EXPECT_FALSE(stat_running("4242 (x) R) S 1"));
  EXPECT_FALSE(stat_running(""));
}

// The control groups a fake file system holds: path -> contents.
std::map<std::string, std::string> fake_files;
bool fake_file(const char* path, char* buf, unsigned long size) {
  const auto found = fake_files.find(path);
  if (found == fake_files.end()) return false;
  std::snprintf(buf, size, "%s", found->second.c_str());
  return true;
}

// A container's CPU quota caps the processors: ceil(quota / period), the
// least over the process's group and the groups above it, cgroup v2 or v1.
TEST(DynamicThreads, ReadsTheCpuQuotaOfTheControlGroup) {
  EXPECT_EQ(cpu_max_count("150000 100000\n"), 2u);
  EXPECT_EQ(cpu_max_count("100000 100000"), 1u);
  EXPECT_EQ(cpu_max_count("50000 100000"), 1u);  // half a processor: one thread
  EXPECT_EQ(cpu_max_count("400000 100000"), 4u);
  for (const char* none : {"max 100000\n", "max", "", "garbage", "-5 100000", "150000 0",
                           "150000 x", "150000", "1.5 1", "9999999999999999999999 1"})
    EXPECT_EQ(cpu_max_count(none), 0u) << "\"" << none << "\"";
  EXPECT_EQ(cfs_count("200000\n", "100000\n"), 2u);
  EXPECT_EQ(cfs_count("-1\n", "100000\n"), 0u);
  EXPECT_EQ(cfs_count("x", "100000"), 0u);

  const std::string v2 = "/sys/fs/cgroup", v1 = "/sys/fs/cgroup/cpu";
  struct Case {
    const char* label;
    std::map<std::string, std::string> files;
    unsigned want;
  };
  const std::vector<Case> cases = {
      {"no /proc/self/cgroup", {}, 0},
      {"v2, no quota", {{"/proc/self/cgroup", "0::/\n"}, {v2 + "/cpu.max", "max 100000\n"}}, 0},
      {"v2, a container's quota at the root of its namespace",
       {{"/proc/self/cgroup", "0::/\n"}, {v2 + "/cpu.max", "250000 100000\n"}}, 3},
      {"v2, the group's own and its parent's: the least",
       {{"/proc/self/cgroup", "0::/a/b\n"}, {v2 + "/a/b/cpu.max", "800000 100000\n"},
        {v2 + "/a/cpu.max", "200000 100000\n"}}, 2},
      {"v2, a path the mount does not show: the groups above it",
       {{"/proc/self/cgroup", "0::/system.slice/docker-1.scope\n"},
        {v2 + "/cpu.max", "400000 100000"}}, 4},
      {"v2 beside v1 (hybrid)",
       {{"/proc/self/cgroup", "1:cpu,cpuacct:/\n0::/u\n"},
        {v2 + "/unified/u/cpu.max", "300000 100000"}}, 3},
      {"v2, garbage", {{"/proc/self/cgroup", "0::/\n"}, {v2 + "/cpu.max", "lots\n"}}, 0},
      {"v1, no quota",
       {{"/proc/self/cgroup", "2:cpuacct:/\n1:cpu:/\n0::/\n"},
        {v1 + "/cpu.cfs_quota_us", "-1\n"}, {v1 + "/cpu.cfs_period_us", "100000\n"}}, 0},
      {"v1, a quota on the cpu controller",
       {{"/proc/self/cgroup", "4:memory:/m\n1:cpu,cpuacct:/docker/7\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/7/cpu.cfs_quota_us", "150000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/7/cpu.cfs_period_us", "100000\n"}}, 2},
      {"v1, a quota on another controller's line is not read",
       {{"/proc/self/cgroup", "2:cpuacct:/\n"}, {v1 + "/cpu.cfs_quota_us", "100000"},
        {v1 + "/cpu.cfs_period_us", "100000"}}, 0},
      {"v1, the quota without its period",
       {{"/proc/self/cgroup", "1:cpu:/\n"}, {v1 + "/cpu.cfs_quota_us", "100000"}}, 0},
      {"a line that is no group", {{"/proc/self/cgroup", "garbage\n::\n0::\n"}}, 0},
  };
  for (const Case& c : cases) {
    fake_files = c.files;
    EXPECT_EQ(quota_processors(fake_file), c.want) << c.label;
  }
  // Through the gateway, on an idle machine of 8 processors whose BLAS has
  // 6 threads: a quota of 2 processors gives 2 threads, held for the call.
  FakeMachine machine;
  fake_load = MachineLoad{8, 1, 1};
  fake_files = {{"/proc/self/cgroup", "0::/\n"}, {v2 + "/cpu.max", "200000 100000\n"}};
  set_quota_reader(fake_file);
  subhost::reset();
  subhost::set_comp_threads(6);
  const CallRun r = run_call(4096, 4, 64, 3);
  set_quota_reader(nullptr);
  ASSERT_FALSE(r.failed) << r.message;
  EXPECT_EQ(r.stats[6], 2);
  EXPECT_EQ(subhost::comp_threads_set(), (std::vector<double>{2, 6}));
}

TEST(DynamicThreads, TheUsersChoiceTurnsItOff) {
  const char* const unset = nullptr;
  struct Case {
    const char *ovra, *openblas, *go, *omp, *dynamic;
    thread_mode want;
  };
  const std::vector<Case> cases = {
      {unset, unset, unset, unset, unset, threads_dynamic},
      {unset, unset, unset, unset, "1", threads_dynamic},
      {unset, unset, unset, unset, "", threads_dynamic},
      {unset, unset, unset, unset, "0", threads_fixed},
      {"4", unset, unset, unset, unset, threads_fixed},
      {"1", unset, unset, unset, "1", threads_fixed},
      {unset, "1", unset, unset, unset, threads_fixed},
      {unset, unset, "2", unset, unset, threads_fixed},
      {unset, unset, unset, "8", unset, threads_fixed},
      {"4", "4", unset, unset, unset, threads_fixed},
      // Settings that choose no count leave the dynamic choice.
      {"abc", unset, unset, unset, unset, threads_dynamic},
      {"0", "0", unset, unset, unset, threads_dynamic},
      {"4097", "", "-1", "x", unset, threads_dynamic},
  };
  for (const Case& c : cases) {
    auto show = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("unset"); };
    EXPECT_EQ(mode_from(c.ovra, c.openblas, c.go, c.omp, c.dynamic), c.want)
        << "OVRA_NUM_THREADS " << show(c.ovra) << ", OPENBLAS_NUM_THREADS " << show(c.openblas)
        << ", GOTO_NUM_THREADS " << show(c.go) << ", OMP_NUM_THREADS " << show(c.omp)
        << ", OVRA_DYNAMIC " << show(c.dynamic);
  }
}

// Through the gateway: the count a call takes and reports, and what the
// host's count (maxNumCompThreads here) goes through.
TEST(DynamicThreads, HoldsTheHostCountForTheCallAndGivesItBack) {
  struct Case {
    const char* label;
    const char* env_name;  // one setting, or null
    const char* env_value;
    unsigned running;      // of the fake machine's 8 processors, ours 1
    double want;           // stats(7)
    std::vector<double> sets;
  };
  const std::vector<Case> cases = {
      {"idle", nullptr, nullptr, 1, 6, {}},
      {"half busy", nullptr, nullptr, 5, 4, {4, 6}},
      {"busy", nullptr, nullptr, 12, 1, {1, 6}},
      {"OVRA_DYNAMIC=0", "OVRA_DYNAMIC", "0", 12, 6, {}},
      {"OVRA_NUM_THREADS=3", "OVRA_NUM_THREADS", "3", 12, 3, {}},
      {"OPENBLAS_NUM_THREADS=2", "OPENBLAS_NUM_THREADS", "2", 12, 6, {}},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    EnvSetting env(c.env_name ? c.env_name : "OVRA_TEST_UNUSED", c.env_value);
    fake_load = MachineLoad{8, c.running, 1};
    subhost::reset();
    subhost::set_comp_threads(6);
    const CallRun r = run_call(4096, 4, 64, 3);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.stats.size(), 12u) << c.label;
    EXPECT_EQ(r.stats[6], c.want) << c.label;
    EXPECT_EQ(subhost::comp_threads_set(), c.sets) << c.label;
    EXPECT_EQ(fake_reads, c.env_name ? 0 : 1) << c.label << ": the machine is read once a call";
  }
  // A run too small for threads reads nothing and asks the host nothing.
  FakeMachine machine;
  subhost::reset();
  const CallRun small = run_call(4, 3, 2, 3);
  ASSERT_FALSE(small.failed) << small.message;
  EXPECT_EQ(small.stats[6], 1);
  EXPECT_EQ(fake_reads, 0);
  EXPECT_TRUE(subhost::called().empty());
}

// A long call chooses again at its polls (here at every one) and shows the
// count in force in its progress lines; a Ctrl-C gives the host its count
// back too.
TEST(DynamicThreads, ChoosesAgainAndGivesBackAfterCtrlC) {
  {
    FakeMachine machine(changing_reader, 0.0);
    subhost::reset();
    subhost::set_comp_threads(6);
    const CallRun r = run_call(4096, 4, 64, 301, true);
    ASSERT_FALSE(r.failed) << r.message;
    const std::vector<double>& sets = subhost::comp_threads_set();
    ASSERT_GE(sets.size(), 3u);
    EXPECT_EQ(sets.back(), 6) << "the host's count given back";
    EXPECT_GT(fake_reads, 100);
    EXPECT_EQ(r.stats[6], 6) << "the count the call started with";
    const std::string& console = subhost::console();
    EXPECT_NE(console.find(", threads = "), std::string::npos) << console;
  }
  for (int poll : {1, 50}) {
    FakeMachine machine(changing_reader, 0.0);
    fake_reads = 1;  // the first reading: 5 others busy
    subhost::reset();
    subhost::set_comp_threads(6);
    subhost::interrupt_at_poll(poll);
    const CallRun r = run_call(4096, 4, 64, 1000);
    EXPECT_TRUE(r.failed);
    ASSERT_FALSE(subhost::comp_threads_set().empty());
    EXPECT_EQ(subhost::comp_threads_set().back(), 6) << "Ctrl-C at poll " << poll;
  }
}

// ovra's hold around its own products: ovra_mex('threads') sets the host's
// count to what the machine can give and returns the count it had, which
// ovra_mex('threads', saved) gives back.
TEST(DynamicThreads, OvraHoldsTheHostCountAroundItsOwnWork) {
  struct Case {
    const char* dynamic;
    unsigned running;
    std::vector<double> out, sets;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 12, {1, 6}, {1}}, {nullptr, 1, {6, 0}, {}},
                                         {"0", 12, {6, 0}, {}}}) {
    FakeMachine machine;
    EnvSetting env("OVRA_DYNAMIC", c.dynamic);
    fake_load = MachineLoad{8, c.running, 1};
    subhost::reset();
    subhost::set_comp_threads(6);
    const subhost::Outcome held = subhost::call(mexFunction, 2, {subhost::make_string("threads")});
    ASSERT_FALSE(held.failed) << held.message;
    const std::vector<double> out = {subhost::doubles(held.plhs[0])[0], subhost::doubles(held.plhs[1])[0]};
    EXPECT_EQ(out, c.out) << c.running << " running";
    EXPECT_EQ(subhost::comp_threads_set(), c.sets) << c.running << " running";
    const subhost::Outcome back = subhost::call(
        mexFunction, 0, {subhost::make_string("threads"), subhost::make_scalar(out[1])});
    ASSERT_FALSE(back.failed) << back.message;
    std::vector<double> sets = c.sets;
    if (out[1] > 0) sets.push_back(out[1]);
    EXPECT_EQ(subhost::comp_threads_set(), sets) << c.running << " running";
  }
  for (double wrong : {-1.0, 2.5, 1e9}) {
    subhost::reset();
    const subhost::Outcome out = subhost::call(
        mexFunction, 0, {subhost::make_string("threads"), subhost::make_scalar(wrong)});
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.message,
              "ovra_mex('threads', saved) takes the count that ovra_mex('threads') returned.");
    EXPECT_TRUE(subhost::comp_threads_set().empty());
  }
}

// By column blocks the count follows the load and the bits do not.
TEST(DynamicThreads, ColumnBlocksGiveTheSameBitsAtAnyLoad) {
  std::vector<double> first;
  for (unsigned running : {1u, 4u, 7u, 12u}) {
    FakeMachine machine;
    fake_load = MachineLoad{8, running, 1};
    subhost::reset();
    subhost::set_comp_threads(8);
    const CallRun r = run_call(64, 8, 2048, 20);
    ASSERT_FALSE(r.failed) << r.message;
    // At least 2 by blocks.
    EXPECT_EQ(r.stats[6], std::max(2u, threads_free(8, running, 1, 8)));
    std::vector<double> bits = r.x;
    bits.insert(bits.end(), r.e.begin(), r.e.end());
    bits.insert(bits.end(), r.stats.begin(), r.stats.begin() + 6);
    if (first.empty())
      first = bits;
    else
      EXPECT_EQ(0, std::memcmp(bits.data(), first.data(), bits.size() * 8)) << running << " running";
  }
}

// A machine whose load changes at each reading, from busy (9 others: one
// thread, two by blocks) to idle (6) and half busy (4), and the solver's workers alive at
// each reading: the readings at the polls come between sweeps, so they
// show the count that the reading before chose.
std::vector<int> workers_seen;
bool following_reader(unsigned, MachineLoad* load) {
  static const unsigned others[] = {9, 1, 5};
  *load = MachineLoad{8, others[fake_reads++ % 3], 1};
  workers_seen.push_back(ref::solver_workers());
  return true;
}

// A long call chooses its own workers again at the polls, between sweeps,
// and gives the bits of a fixed count: over the whole arrays and by column
// blocks, with twelve inputs and with settings. Its memory is planned for
// the most it may take (the fixed count), so that it takes the same blocks
// as the fixed run, however the count moves, and no worker outlives it.
TEST(DynamicThreads, WorkersFollowTheMachineWithTheBitsOfAFixedCount) {
  struct Case {
    const char* label;
    std::uint64_t M, N, K;
    bool settings, blocks;
  };
  const std::vector<Case> cases = {
      {"whole arrays, twelve inputs", 4096, 4, 64, false, false},
      {"whole arrays, settings", 4096, 4, 64, true, false},
      {"by blocks, twelve inputs", 64, 8, 2048, false, true},
      {"by blocks, settings", 64, 8, 2048, true, true},
  };
  for (const Case& c : cases) {
    subhost::reset();
    subhost::set_comp_threads(6);
    CallRun fixed;
    {
      EnvSetting off("OVRA_DYNAMIC", "0");
      fixed = run_call(c.M, c.N, c.K, 40, false, c.settings);
    }
    ASSERT_FALSE(fixed.failed) << fixed.message;
    const std::vector<std::size_t> fixed_blocks = subhost::memory().sizes;
    // A run by blocks holds the host's BLAS at one thread.
    const std::vector<double> held = {1, 6};
    EXPECT_EQ(subhost::comp_threads_set(), c.blocks ? held : std::vector<double>()) << c.label;

    FakeMachine machine(following_reader, 0.0);
    workers_seen.clear();
    subhost::reset();
    subhost::set_comp_threads(6);
    const CallRun moving = run_call(c.M, c.N, c.K, 40, false, c.settings);
    ASSERT_FALSE(moving.failed) << moving.message;
    EXPECT_EQ(moving.stats[0], 40) << c.label;
    EXPECT_EQ(0, std::memcmp(moving.x.data(), fixed.x.data(), 8 * fixed.x.size())) << c.label;
    EXPECT_EQ(0, std::memcmp(moving.e.data(), fixed.e.data(), 8 * fixed.e.size())) << c.label;
    // All but the thread count.
    const std::size_t compared = c.settings ? 6 : 2;
    EXPECT_EQ(0, std::memcmp(moving.stats.data(), fixed.stats.data(), 8 * compared)) << c.label;
    if (c.settings) {
      EXPECT_EQ(moving.stats[6], c.blocks ? 2 : 1) << c.label << ": the count it started with";
    }
    // The first reading chose one thread; the later ones six and four.
    ASSERT_GT(workers_seen.size(), 30u) << c.label;
    const auto later = workers_seen.begin() + 1;
    EXPECT_EQ(*std::max_element(later, workers_seen.end()), 5) << c.label << ": six threads";
    EXPECT_LE(*std::min_element(later + 1, workers_seen.end()), 3) << c.label << ": fewer";
    EXPECT_EQ(subhost::memory().sizes, fixed_blocks) << c.label << ": the memory of the fixed run";
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations) << c.label;
    EXPECT_EQ(subhost::comp_threads_set().back(), 6) << c.label << ": the host's count given back";
    EXPECT_EQ(subhost::foreign_thread_calls(), 0) << c.label;
    EXPECT_EQ(ref::solver_workers_left(), 0) << c.label;
  }
}

}  // namespace
