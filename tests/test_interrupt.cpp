// Ctrl-C during a run, under the substitute host: the poll before iteration k
// ends the call with x and e as k-1 finished iterations left them, after the
// solver has given back every work block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mexapi.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "worker_threads.h"
#include "reference.h"
#include "subhost.h"

namespace {

const char* const kInterrupted =
    "ovra was interrupted; x and e hold the last finished iteration.";

// A problem whose x and e change at every one of many iterations.
ref::Problem problem(const std::string& approach, std::uint64_t K = 4) {
  ref::Problem p;
  p.M = 9, p.N = 6, p.K = K;
  p.A = ref::normal_values(p.M * p.N, 1);
  p.y = ref::normal_values(p.M * p.K, 2);
  p.x = ref::normal_values(p.N * p.K, 3);
  p.e = ref::normal_values(p.M * p.K, 4);
  p.ind.assign(p.M * p.K, 1);
  for (std::size_t q = 0; q < p.ind.size(); q += 5) p.ind[q] = 0;
  p.lambda1 = 0.05;
  const std::vector<double> weights = approach == "mterm" ? std::vector<double>{2, 3, 1, 8}
                                                          : std::vector<double>{0.5, 2, 0.1, 0};
  for (std::uint64_t k = 0; k < K; ++k) p.lambda2.push_back(weights[k % 4]);
  p.maxiter = 1000;
  p.tol = -1;  // never reached
  p.approach = approach;
  p.mi = 0.02;
  return p;
}

struct Result {
  std::vector<double> x, e;
  bool ended = false;
  std::string message;
};

// The solver on copies of p's x and e, with the poll numbered 'poll' armed,
// on at most 'threads' threads.
Result run_core(const ref::Problem& p, int poll, unsigned char verbose = 0,
                unsigned threads = 1) {
  Result r{p.x, p.e, false, ""};
  subhost::reset();
  subhost::set_clock(0, 1);
  subhost::interrupt_at_poll(poll);
  try {
    run_twelve(p.A.data(), p.y.data(), r.x.data(), r.e.data(), p.ind.data(), p.lambda1,
                 p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
                 verbose, threads, nullptr);
  } catch (const subhost::Ended& end) {
    r.ended = true;
    r.message = end.message;
  }
  return r;
}

// With worker threads too: they are all gone when the call ends. With two
// threads and eight columns, the residual pass also steps e into a second
// buffer, whose content must not reach the caller's e.
TEST(Interrupt, LeavesTheLastFinishedIteration) {
  struct Threads { unsigned threads; std::uint64_t K; };
  for (const Threads t : {Threads{1, 4}, Threads{4, 4}, Threads{2, 8}})
  for (const char* approach : {"mterm", "hard"})
    for (int k : {1, 2, 7, 300}) {
      const unsigned threads = t.threads;
      const ref::Problem p = problem(approach, t.K);
      ref::Problem finished = p;
      finished.maxiter = k - 1;
      const Result want = run_core(finished, 0);
      const Result got = run_core(p, k, 0, threads);
      const std::string what = std::string(approach) + ", poll " + std::to_string(k) + ", " +
                               std::to_string(threads) + " threads";
      EXPECT_TRUE(got.ended) << what;
      EXPECT_EQ(got.message, kInterrupted) << what;
      EXPECT_TRUE(ref::same_bits(got.x.data(), want.x.data(), got.x.size())) << what;
      EXPECT_TRUE(ref::same_bits(got.e.data(), want.e.data(), got.e.size())) << what;
      if (k > 1) {
        EXPECT_FALSE(ref::same_bits(got.x.data(), p.x.data(), p.x.size())) << what;
      }
      EXPECT_EQ(subhost::interrupt_polls(), k) << what;
      // Every block went back, once each, before the call ended.
      const subhost::Memory& m = subhost::memory();
      EXPECT_GT(m.allocations, 0) << what;
      EXPECT_EQ(m.frees, m.allocations) << what;
      EXPECT_EQ(m.bad_frees, 0) << what;
      ASSERT_GE(subhost::log().size(), 2u);
      EXPECT_EQ(subhost::log().back(), "mexErrMsgTxt") << what;
      EXPECT_EQ(subhost::log()[subhost::log().size() - 2], "mxFree") << what;
      EXPECT_EQ(ref::solver_workers_left(), 0) << what;
    }
}

// One poll before every iteration and none otherwise; a poll that answers
// after the last iteration changes nothing.
TEST(Interrupt, PollsOncePerIteration) {
  struct Case {
    std::int32_t maxiter;
    double tol;
    int armed;
    int polls;
  };
  const std::vector<Case> cases = {
      {0, -1, 1, 0}, {-5, -1, 1, 0}, {1, -1, 0, 1}, {5, -1, 0, 5},
      {5, -1, 6, 5}, {50, 1e300, 2, 1},  // stops on tol after one iteration
  };
  for (const char* approach : {"mterm", "hard"})
    for (const Case& c : cases) {
      ref::Problem p = problem(approach);
      p.maxiter = c.maxiter;
      p.tol = c.tol;
      const Result want = run_core(p, 0);
      const Result got = run_core(p, c.armed);
      const std::string what = std::string(approach) + ", maxiter " + std::to_string(c.maxiter);
      EXPECT_FALSE(got.ended) << what << ": " << got.message;
      EXPECT_EQ(subhost::interrupt_polls(), c.polls) << what;
      EXPECT_TRUE(ref::same_bits(got.x.data(), want.x.data(), got.x.size())) << what;
      EXPECT_TRUE(ref::same_bits(got.e.data(), want.e.data(), got.e.size())) << what;
    }
}

// Progress lines come for the iterations that finished, and none after.
TEST(Interrupt, ProgressLinesUpToTheInterrupt) {
  ref::Problem p = problem("hard");
  const Result got = run_core(p, 202, 1);
  EXPECT_TRUE(got.ended);
  const std::string& text = subhost::console();
  EXPECT_NE(text.find("  Iter. 100 / 1000,"), std::string::npos) << text;
  EXPECT_NE(text.find("  Iter. 200 / 1000,"), std::string::npos) << text;
  EXPECT_EQ(text.find("  Iter. 300"), std::string::npos) << text;
  EXPECT_EQ(subhost::commands().size(), 2u);
}

// Through mexFunction: the call ends with the message and the caller's x and
// e arrays hold the result of the finished iterations; the host has nothing
// left to reclaim.
TEST(Interrupt, ThroughTheGateway) {
  for (const char* approach : {"mterm", "hard"}) {
    const ref::Problem p = problem(approach);
    ref::Problem finished = p;
    finished.maxiter = 3;
    const Result want = run_core(finished, 0);

    subhost::reset();
    mxArray* x = subhost::make_double(p.N, p.K, p.x);
    mxArray* e = subhost::make_double(p.M, p.K, p.e);
    subhost::interrupt_at_poll(4);
    const subhost::Outcome out = subhost::call(
        mexFunction, 1,
        {subhost::make_double(p.M, p.N, p.A), subhost::make_double(p.M, p.K, p.y), x, e,
         subhost::make_logical(p.M, p.K, p.ind), subhost::make_scalar(p.lambda1),
         subhost::make_double(1, p.K, p.lambda2), subhost::make_scalar(p.maxiter),
         subhost::make_scalar(p.tol), subhost::make_string(approach),
         subhost::make_scalar(p.mi), subhost::make_bool(false)});
    EXPECT_TRUE(out.failed) << approach;
    EXPECT_EQ(out.message, kInterrupted) << approach;
    EXPECT_TRUE(ref::same_bits(subhost::doubles(x).data(), want.x.data(), want.x.size()))
        << approach;
    EXPECT_TRUE(ref::same_bits(subhost::doubles(e).data(), want.e.data(), want.e.size()))
        << approach;
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations) << approach;
    EXPECT_EQ(subhost::memory().reclaimed, 0) << approach;
    EXPECT_EQ(subhost::memory().bad_frees, 0) << approach;
  }
  subhost::reset();
}

}  // namespace
