// The MATLAB plug-in for 64-bit Linux, loaded as the host loads it (dlopen
// with every symbol bound at once, then mexFunction) and run through the
// substitute host's shared libraries. The program runs once per layout of
// those libraries, named by its argument --host-layout=plain (no symbol
// versions) or --host-layout=versioned (every name under a version node),
// with LD_LIBRARY_PATH naming their folder. --plugin=<file> loads another
// copy of the plug-in than the one built here (the one in the bundle).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ovracore.h"
#include "../solver_calls.h"
#include "../random_data.h"
#include "../thread_setting.h"
#include "../worker_threads.h"
#include "subhost.h"

namespace {

// The layout of the host libraries this run loads: "plain" or "versioned".
std::string host_layout;
std::string plugin_path = OVRA_MEXA64_PATH;

subhost::Gateway load_plugin() {
  static void* handle = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return reinterpret_cast<subhost::Gateway>(dlsym(handle, "mexFunction"));
}

std::vector<double> random_values(std::size_t n, unsigned seed) {
  return ref::normal_values(n, seed);
}

TEST(Mexa64, ExportsOnlyTheEntryPoint) {
  void* handle = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "mexFunction"), nullptr);
  EXPECT_EQ(dlsym(handle, "ovracore"), nullptr);
  EXPECT_EQ(dlsym(handle, "checkmatrix"), nullptr);
}

// Whether a loaded library defines symbol versions (a DT_VERDEF entry).
bool defines_versions(const link_map* lib) {
  for (const ElfW(Dyn)* d = lib->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_VERDEF) return true;
  return false;
}

// The plug-in of this run, loaded against the host libraries of its layout
// from the folder that LD_LIBRARY_PATH names, not against others that the
// loader might have found.
TEST(Mexa64, LoadsAgainstTheHostLibrariesOfTheLayout) {
  ASSERT_TRUE(host_layout == "plain" || host_layout == "versioned")
      << "run with --host-layout=plain or --host-layout=versioned";
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  Dl_info plugin;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(fn), &plugin), 0);
  EXPECT_EQ(std::string(plugin.dli_fname), plugin_path);
  const char* folder = std::getenv("LD_LIBRARY_PATH");
  ASSERT_NE(folder, nullptr);
  for (const char* name : {"libmx.so", "libmex.so", "libut.so", "libmwblas.so"}) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << name << " is not loaded";
    link_map* lib = nullptr;
    ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &lib), 0) << dlerror();
    EXPECT_EQ(std::string(lib->l_name), std::string(folder) + "/" + name);
    EXPECT_EQ(defines_versions(lib), host_layout == "versioned") << lib->l_name;
    dlclose(handle);
  }
}

const std::uint64_t M = 9, N = 6, K = 4;
const std::vector<double> kLambda2 = {2, 3, 1, 0};

// One call of the loaded plug-in with x = 0 and e = 0 (maxiter and tol as
// given, Ctrl-C armed at the poll numbered 'poll'), and the bits of x and e
// against the solver linked here run for 'iterations' with the same tol.
// 'polls' receives the number of the plug-in's Ctrl-C polls.
subhost::Outcome against_core(subhost::Gateway fn, const char* approach, double maxiter,
                              double tol, int poll, std::int32_t iterations,
                              int* polls, int nlhs = 1) {
  const auto A = random_values(M * N, 1), y = random_values(M * K, 2);
  subhost::reset();
  mxArray* x = subhost::make_double(N, K, std::vector<double>(N * K, 0.0));
  mxArray* e = subhost::make_double(M, K, std::vector<double>(M * K, 0.0));
  subhost::interrupt_at_poll(poll);
  const subhost::Outcome out = subhost::call(
      fn, nlhs,
      {subhost::make_double(M, N, A), subhost::make_double(M, K, y), x, e,
       subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
       subhost::make_double(1, K, kLambda2), subhost::make_scalar(maxiter),
       subhost::make_scalar(tol), subhost::make_string(approach),
       subhost::make_scalar(0.1), subhost::make_bool(false)});
  *polls = subhost::interrupt_polls();

  std::vector<double> xr(N * K, 0.0), er(M * K, 0.0);
  std::vector<unsigned char> ind(M * K, 1);
  ovra_report how = {0, 0.0};
  run_twelve(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05,
               kLambda2.data(), iterations, M, N, K, tol, approach, 0.1, 0, 1, &how);
  // A second output: the iterations run and the final fval.
  if (nlhs == 2 && !out.failed) {
    const std::vector<double> want = {double(how.iterations), how.fval};
    EXPECT_EQ(subhost::dims(out.plhs.at(1)), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(0, std::memcmp(subhost::doubles(out.plhs[1]).data(), want.data(), 16));
  }
  EXPECT_EQ(0, std::memcmp(subhost::doubles(x).data(), xr.data(), 8 * xr.size())) << approach;
  EXPECT_EQ(0, std::memcmp(subhost::doubles(e).data(), er.data(), 8 * er.size())) << approach;
  EXPECT_EQ(subhost::memory().bad_frees, 0);
  EXPECT_EQ(subhost::memory().reclaimed, 0);
  if (!out.failed) {
    EXPECT_EQ(out.plhs.at(0), x);
  }
  return out;
}

// The loaded plug-in gives the same bits as the solver linked here, which
// calls the same ILP64 BLAS.
TEST(Mexa64, SolvesAsTheCoreDoes) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  for (const char* approach : {"mterm", "hard"}) {
    int polls = 0;
    for (int nlhs : {1, 2}) {
      const subhost::Outcome out = against_core(fn, approach, 50, 1e-12, 0, 50, &polls, nlhs);
      EXPECT_FALSE(out.failed) << out.message;
    }
  }
}

// With the settings struct as a thirteenth input (its fields read through the
// large-array mxGetFieldByNumber_730), the accelerated method gives the bits
// and the eleven-column report of the solver linked here.
TEST(Mexa64, SolvesAcceleratedAsTheCoreDoes) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  const auto A = random_values(M * N, 1), y = random_values(M * K, 2);
  for (const char* approach : {"mterm", "hard"}) {
    subhost::reset();
    mxArray* x = subhost::make_double(N, K, std::vector<double>(N * K, 0.0));
    mxArray* e = subhost::make_double(M, K, std::vector<double>(M * K, 0.0));
    const subhost::Outcome out = subhost::call(
        fn, 2,
        {subhost::make_double(M, N, A), subhost::make_double(M, K, y), x, e,
         subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
         subhost::make_double(1, K, kLambda2), subhost::make_scalar(500), subhost::make_scalar(0),
         subhost::make_string(approach), subhost::make_scalar(0.02), subhost::make_bool(false),
         subhost::make_fields({{"method", subhost::make_string("accelerated")},
                               {"reltol", subhost::make_scalar(1e-9)}})});
    ASSERT_FALSE(out.failed) << out.message;
    std::vector<double> xr(N * K, 0.0), er(M * K, 0.0);
    std::vector<unsigned char> ind(M * K, 1);
    ovra_report how;
    run_settings(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, kLambda2.data(),
                   500, M, N, K, 0, approach, 0.02, 0, 1,
                   ovra_settings{ovra_method_accelerated, 1e-9}, &how);
    const std::vector<double> want = {double(how.iterations), how.fval, how.objective,
                                      double(how.restarts), how.relchange, double(how.stop),
                                      how.gap, how.worst_gap, how.fixedpoint,
                                      double(how.support_moves), double(how.support_changed)};
    EXPECT_EQ(subhost::dims(out.plhs.at(1)), (std::vector<std::uint64_t>{1, 12}));
    EXPECT_EQ(0, std::memcmp(subhost::doubles(out.plhs[1]).data(), want.data(), 48)) << approach;
    EXPECT_GE(subhost::doubles(out.plhs[1])[6], 1) << approach << ": the call's thread count";
    EXPECT_EQ(0, std::memcmp(subhost::doubles(out.plhs[1]).data() + 7, want.data() + 6, 40))
        << approach;
    EXPECT_EQ(0, std::memcmp(subhost::doubles(x).data(), xr.data(), 8 * xr.size())) << approach;
    EXPECT_EQ(0, std::memcmp(subhost::doubles(e).data(), er.data(), 8 * er.size())) << approach;
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations);
  }
}

// Ctrl-C at the poll before iteration 5: the call ends with the message and
// x and e hold what 4 iterations of the linked solver give.
TEST(Mexa64, CtrlCLeavesTheLastFinishedIteration) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  for (const char* approach : {"mterm", "hard"}) {
    int polls = 0;
    const subhost::Outcome out = against_core(fn, approach, 1e9, -1, 5, 4, &polls);
    EXPECT_TRUE(out.failed) << approach;
    EXPECT_EQ(out.message, "ovra was interrupted; x and e hold the last finished iteration.");
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations);
  }
}

// A problem large enough for worker threads: the plug-in asks for the
// thread count, runs its threads (bound to their first glibc versions) and
// gives the same bits as the solver linked here on one thread.
TEST(Mexa64, SolvesOnThreadsAsTheCoreDoes) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  const std::uint64_t m = 20000, n = 10, k = 8;
  ASSERT_GT(ovra_useful_threads(m, n, k), 1u);
  const auto A = random_values(m * n, 5), y = random_values(m * k, 6);
  for (const char* approach : {"mterm", "hard"}) {
    const std::vector<double> lambda2(k, std::string(approach) == "mterm" ? 300 : 0.5);
    std::vector<double> xr(n * k, 0.0), er(m * k, 0.0);
    std::vector<unsigned char> ind(m * k, 1);
    subhost::reset();
    run_twelve(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, lambda2.data(), 30,
                 m, n, k, 0, approach, 0.05, 0, 1, nullptr);
    subhost::reset();
    mxArray* x = subhost::make_double(n, k, std::vector<double>(n * k, 0.0));
    mxArray* e = subhost::make_double(m, k, std::vector<double>(m * k, 0.0));
    const subhost::Outcome out = subhost::call(
        fn, 1,
        {subhost::make_double(m, n, A), subhost::make_double(m, k, y), x, e,
         subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
         subhost::make_double(1, k, lambda2), subhost::make_scalar(30), subhost::make_scalar(0),
         subhost::make_string(approach), subhost::make_scalar(0.05), subhost::make_bool(false)});
    EXPECT_FALSE(out.failed) << out.message;
    EXPECT_EQ(subhost::called(), std::vector<std::string>{"maxNumCompThreads"});
    EXPECT_EQ(0, std::memcmp(subhost::doubles(x).data(), xr.data(), 8 * xr.size())) << approach;
    EXPECT_EQ(0, std::memcmp(subhost::doubles(e).data(), er.data(), 8 * er.size())) << approach;
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations);
    EXPECT_EQ(subhost::foreign_thread_calls(), 0);
  }
}

// The solver's workers alive at each maxNumCompThreads(n) the plug-in makes
// (a joined one may linger in the list for a moment: it is given that; one
// still to be joined stays, since the plug-in waits for this call).
std::vector<int> workers_at_set;
void note_workers(double) { workers_at_set.push_back(ref::solver_workers_left()); }

// Many columns: the plug-in runs by column blocks, with either method. It
// asks maxNumCompThreads once, for the budget or, where OVRA_NUM_THREADS
// gives that, for the hold; sets it to 1 before any worker starts and back
// to the count after the last has ended: at the end of the run, around each
// progress line and after a Ctrl-C alike. Where the count cannot be read
// there is no BLAS to hold, and with fewer threads than MATLAB's count no
// run by blocks: one question and nothing set; nor is anything set when the
// work memory is refused, x and e left as they were. The bits are those of the
// solver linked here on one thread, over the same reference BLAS.
TEST(Mexa64, ColumnBlocksHoldMaxNumCompThreads) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  const std::uint64_t m = 40, n = 8, k = 3000;
  const auto A = random_values(m * n, 7), y = random_values(m * k, 8);
  const std::string ask = "maxNumCompThreads", one = ask + "(1)", back = ask + "(4)";
  struct Case {
    const char* setting;  // OVRA_NUM_THREADS, null when unset
    double count;         // what maxNumCompThreads reports
    int poll;             // Ctrl-C at this poll (0: none)
    int maxiter;          // over 100: verbose, a progress line at 100
    std::vector<std::string> calls;
    int refused = 0;      // this mxMalloc from the call's start refused (0: none)
  };
  const std::vector<Case> cases = {
      {nullptr, 4, 0, 20, {ask, one, back}},
      {nullptr, 4, 3, 20, {ask, one, back}},
      {nullptr, 4, 0, 101, {ask, one, back, one, back}},
      {"4", 4, 0, 20, {ask, one, back}},
      {"4", 4, 3, 20, {ask, one, back}},
      {"2", 4, 0, 20, {ask}},
      {nullptr, 0, 0, 20, {ask}},
      {nullptr, 4, 0, 20, {ask}, 2},
  };
  // The linked solver's x and e, by method, rule and iteration count.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> linked;
  for (const Case& c : cases)
  for (const bool accelerated : {false, true})
  for (const char* approach : {"mterm", "hard"}) {
    const std::string what = std::string(approach) + (accelerated ? ", accelerated" : "") +
                             ", OVRA_NUM_THREADS " + (c.setting ? c.setting : "unset") +
                             ", count " + std::to_string(c.count) + ", poll " +
                             std::to_string(c.poll) + ", maxiter " + std::to_string(c.maxiter) +
                             ", mxMalloc refused " + std::to_string(c.refused);
    const std::vector<double> lambda2(k, std::string(approach) == "mterm" ? 4 : 0.5);
    const int iterations = c.refused ? 0 : c.poll ? c.poll - 1 : c.maxiter;
    auto& reference = linked[std::string(approach) + (accelerated ? " accelerated " : " plain ") +
                             std::to_string(iterations)];
    std::vector<double>& xr = reference.first;
    std::vector<double>& er = reference.second;
    if (xr.empty()) {
      xr.assign(n * k, 0.0);
      er.assign(m * k, 0.0);
      std::vector<unsigned char> ind(m * k, 1);
      subhost::reset();
      if (accelerated)
        run_settings(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, lambda2.data(),
                       iterations, m, n, k, 0, approach, 0.01, 0, 1,
                       ovra_settings{ovra_method_accelerated, 0}, nullptr);
      else
        run_twelve(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, lambda2.data(),
                     iterations, m, n, k, 0, approach, 0.01, 0, 1, nullptr);
    }
    ref::ThreadSetting setting(c.setting);
    subhost::reset();
    subhost::set_comp_threads(c.count);
    subhost::interrupt_at_poll(c.poll);
    subhost::refuse_malloc(c.refused);
    workers_at_set.clear();
    subhost::on_comp_threads_set(note_workers);
    mxArray* x = subhost::make_double(n, k, std::vector<double>(n * k, 0.0));
    mxArray* e = subhost::make_double(m, k, std::vector<double>(m * k, 0.0));
    std::vector<const mxArray*> in = {
        subhost::make_double(m, n, A), subhost::make_double(m, k, y), x, e,
        subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
        subhost::make_double(1, k, lambda2), subhost::make_scalar(c.maxiter),
        subhost::make_scalar(0), subhost::make_string(approach), subhost::make_scalar(0.01),
        subhost::make_bool(c.maxiter > 100)};
    if (accelerated)
      in.push_back(subhost::make_fields({{"method", subhost::make_string("accelerated")},
                                         {"reltol", subhost::make_scalar(0)}}));
    const subhost::Outcome out = subhost::call(fn, 1, in);
    EXPECT_EQ(out.failed, c.poll > 0 || c.refused > 0) << what << ": " << out.message;
    // With settings a run of 101 ends with a second line, after its last.
    std::vector<std::string> calls = c.calls;
    if (accelerated && c.maxiter > 100 && c.calls.size() > 3) calls.insert(calls.end(), {one, back});
    EXPECT_EQ(subhost::called(), calls) << what;
    const std::size_t sets = calls.size() - 1;
    EXPECT_EQ(workers_at_set, std::vector<int>(sets, 0)) << what;
    // The host calls in order, each run of one kind as one: the question,
    // the work memory, the hold and the count back (the run between them
    // makes no logged call), the memory back.
    std::vector<std::string> runs;
    for (const std::string& name : subhost::log())
      if ((name == "mexCallMATLAB" || name == "mxMalloc" || name == "mxFree") &&
          (runs.empty() || runs.back() != name))
        runs.push_back(name);
    if (sets == 2) {
      EXPECT_EQ(runs, (std::vector<std::string>{"mexCallMATLAB", "mxMalloc", "mexCallMATLAB",
                                                "mxFree"}))
          << what;
    }
    EXPECT_EQ(0, std::memcmp(subhost::doubles(x).data(), xr.data(), 8 * xr.size())) << what;
    EXPECT_EQ(0, std::memcmp(subhost::doubles(e).data(), er.data(), 8 * er.size())) << what;
    // A refused block ends the call; the host reclaims what it had taken.
    const subhost::Memory& memory = subhost::memory();
    EXPECT_EQ(memory.frees + (c.refused ? memory.reclaimed : 0), memory.allocations) << what;
    EXPECT_EQ(subhost::foreign_thread_calls(), 0) << what;
  }
}

// The progress lines of a verbose run time it by the clock of the tests,
// which takes the C library's place for the plug-in's clock too: the console
// shows what the solver linked here shows over the same clock.
TEST(Mexa64, ProgressLinesReadTheTestsClock) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  const auto A = random_values(M * N, 1), y = random_values(M * K, 2);
  const double maxiter = 301;
  subhost::reset();
  subhost::set_clock(1000, CLOCKS_PER_SEC * 3 / 2);
  mxArray* x = subhost::make_double(N, K, std::vector<double>(N * K, 0.0));
  const subhost::Outcome out = subhost::call(
      fn, 1,
      {subhost::make_double(M, N, A), subhost::make_double(M, K, y), x,
       subhost::make_double(M, K, std::vector<double>(M * K, 0.0)),
       subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
       subhost::make_double(1, K, kLambda2), subhost::make_scalar(maxiter),
       subhost::make_scalar(-1), subhost::make_string("mterm"),
       subhost::make_scalar(0.1), subhost::make_bool(true)});
  ASSERT_FALSE(out.failed) << out.message;
  const std::string plugin_console = subhost::console();
  const int plugin_reads = subhost::clock_reads();

  std::vector<double> xr(N * K, 0.0), er(M * K, 0.0);
  std::vector<unsigned char> ind(M * K, 1);
  subhost::reset();
  subhost::set_clock(1000, CLOCKS_PER_SEC * 3 / 2);
  ovracore(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05,
           kLambda2.data(), static_cast<std::int32_t>(maxiter), M, N, K, -1, "mterm", 0.1, 1);
  EXPECT_EQ(plugin_reads, 7);
  EXPECT_EQ(plugin_reads, subhost::clock_reads());
  EXPECT_EQ(plugin_console, subhost::console());
  EXPECT_NE(plugin_console.find("  Iter. 300 / 301, fval = "), std::string::npos) << plugin_console;
  EXPECT_NE(plugin_console.find(" (1.5 s)\n"), std::string::npos) << plugin_console;
}

TEST(Mexa64, ReportsValidationFailures) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  subhost::reset();
  std::vector<const mxArray*> in(12, subhost::make_scalar(1));
  in[0] = subhost::make(subhost::ClassId::Double, {2, 2}, true);
  const subhost::Outcome out = subhost::call(fn, 1, in);
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.message, "ovra requires that A be a double matrix.");
}

}  // namespace

// --host-layout=<layout> names the layout of the host libraries of this run,
// --plugin=<file> the plug-in to load.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The host calls and bits that these tests expect are those of fixed
  // thread counts, whatever the machine's load, unless the caller chose.
  setenv("OVRA_DYNAMIC", "0", 0);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto take = [&arg](const std::string& flag, std::string* value) {
      if (arg.compare(0, flag.size(), flag) == 0) *value = arg.substr(flag.size());
    };
    take("--host-layout=", &host_layout);
    take("--plugin=", &plugin_path);
  }
  return RUN_ALL_TESTS();
}
