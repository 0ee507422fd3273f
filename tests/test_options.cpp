// The settings struct as the entry point's thirteenth input, over the
// substitute host: what counts as one, its refusals and where they come in
// the order of checks, the six-column second output, and the plain method
// through it against the twelve-input call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mexapi.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "subhost.h"

namespace {

using subhost::ClassId;
typedef std::vector<const mxArray*> Inputs;

// A 5x3 dictionary, two signals and their starting values; the step leaves
// the iteration stable.
Inputs valid(const char* approach = "hard") {
  using namespace subhost;
  return {make_double(5, 3, {1, 2, 0, -1, 0.5, -1, 2, 1, -2, 0, 1, 3, 0.5, 0.5, -1}),
          make_double(5, 2, {1, -2, 3, 0.5, -1, 4, 0.25, 2, 9, -1}),
          make_double(3, 2, {0.5, -0.5, 1, 0, 0.25, -1}),
          make_double(5, 2, {0, 0.5, 0, -0.5, 1, 0, 0, 0.1, 0, 0}),
          make(ClassId::Logical, {0, 0}),
          make_scalar(0.05),
          make_double(1, 2, {std::string(approach) == "mterm" ? 1.0 : 0.3, 1}),
          make_scalar(500),
          make_scalar(0),
          make_string(approach),
          make_scalar(0.04),
          make_bool(false)};
}

std::vector<double> doubles(const mxArray* a) { return subhost::doubles(a); }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 8 * a.size()) == 0);
}

mxArray* fields(const std::vector<std::pair<std::string, const mxArray*>>& f) {
  return subhost::make_fields(f);
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override { subhost::reset(); }
};

// A thirteenth input that is not a 1x1 struct, or more than thirteen, gets
// the message of a wrong input count.
TEST_F(Options, OnlyAOneByOneStructIsTaken) {
  using namespace subhost;
  const std::vector<const mxArray*> not_options = {
      make_bool(false), make_scalar(1), make_string("accelerated"),
      make_struct({1, 2}, {"method"}, {make_string("plain"), make_string("plain")}),
      make_struct({0, 0}, {"method"}, {})};
  for (const mxArray* extra : not_options) {
    Inputs in = valid();
    in.push_back(extra);
    const subhost::Outcome out = subhost::call(mexFunction, 1, in);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.message, "ovra requires exactly twelve inputs.");
  }
  Inputs in = valid();
  in.push_back(fields({}));
  in.push_back(fields({}));
  EXPECT_EQ(subhost::call(mexFunction, 1, in).message, "ovra requires exactly twelve inputs.");
}

// Every refusal is one line and leaves x and e as they were; the twelve
// inputs' own checks come first, the shape checks after.
TEST_F(Options, RefusalsChangeNothing) {
  using namespace subhost;
  const std::string method = "ovra requires that opts.method be 'plain' or 'accelerated'.";
  const std::string reltol = "ovra requires that opts.reltol be a non-negative double scalar.";
  struct Case { std::string field; const mxArray* value; std::string message; };
  const std::vector<Case> cases = {
      {"method", make_string("Plain"), method},
      {"method", make_string("accelerated "), method},
      {"method", make_string("acceleratedx"), method},
      {"method", make_string(std::string("plain\0zz", 8)), method},
      {"method", make_string(std::string("plain\0", 6)), method},
      {"method", make_string(""), method},
      {"method", make_scalar(1), method},
      {"method", make(ClassId::Char, {2, 5}), method},
      {"method", nullptr, method},
      {"reltol", make_scalar(-1e-9), reltol},
      {"reltol", make_scalar(std::nan("")), reltol},
      {"reltol", make_double(1, 2, {1e-8, 1e-8}), reltol},
      {"reltol", make(ClassId::Double, {0, 0}), reltol},
      {"reltol", make(ClassId::Double, {1, 1}, true), reltol},
      {"reltol", make(ClassId::Double, {1, 1}, false, true), reltol},
      {"reltol", make(ClassId::Single, {1, 1}), reltol},
      {"reltol", make_bool(true), reltol},
      {"reltol", make_string("1e-8"), reltol},
      {"Method", make_string("plain"), "ovra does not know the option opts.Method."},
      {"maxiter", make_scalar(5), "ovra does not know the option opts.maxiter."},
      {std::string(70, 'n'), make_scalar(5),
       "ovra does not know the option opts." + std::string(63, 'n') + "."},
  };
  for (const Case& c : cases) {
    Inputs in = valid();
    const std::vector<double> x0 = doubles(in[2]), e0 = doubles(in[3]);
    in.push_back(fields({{"reltol", make_scalar(1e-8)}, {c.field, c.value}}));
    const subhost::Outcome out = subhost::call(mexFunction, 2, in);
    EXPECT_TRUE(out.failed) << c.message;
    EXPECT_EQ(out.message, c.message);
    EXPECT_TRUE(same_bits(doubles(in[2]), x0) && same_bits(doubles(in[3]), e0)) << c.message;
    EXPECT_EQ(subhost::memory().allocations, 0) << c.message;

    // A wrong twelve-input value is reported first, a shape mismatch after.
    Inputs first = in;
    first[5] = make_string("0.05");
    EXPECT_EQ(subhost::call(mexFunction, 1, first).message,
              "ovra requires that lambda1 be a double scalar.");
    Inputs later = in;
    later[1] = make_double(4, 2, std::vector<double>(8, 1.0));
    EXPECT_EQ(subhost::call(mexFunction, 1, later).message, c.message);
  }
}

// With settings the second output is [iterations, fval, objective, restarts,
// relchange, stop, gap, worst gap, fixed-point test, support moves, support
// changed], as the solver reports them.
TEST_F(Options, SecondOutputHasElevenColumns) {
  using namespace subhost;
  for (const char* approach : {"mterm", "hard"})
    for (const char* method : {"plain", "accelerated"}) {
      Inputs in = valid(approach);
      const std::vector<double> A = doubles(in[0]), y = doubles(in[1]), l2 = doubles(in[6]);
      std::vector<double> x = doubles(in[2]), e = doubles(in[3]);
      in.push_back(fields({{"method", make_string(method)}, {"reltol", make_scalar(1e-6)}}));
      const subhost::Outcome out = subhost::call(mexFunction, 2, in);
      ASSERT_FALSE(out.failed) << out.message;
      const bool accelerated = std::string(method) == "accelerated";
      ovra_report want;
      const std::vector<unsigned char> mask(10, 1);
      run_settings(A.data(), y.data(), x.data(), e.data(), mask.data(), 0.05, l2.data(), 500, 5,
                     3, 2, 0, approach, 0.04, 0, 1,
                     ovra_settings{accelerated ? ovra_method_accelerated : ovra_method_plain, 1e-6},
                     &want);
      EXPECT_TRUE(same_bits(doubles(in[2]), x) && same_bits(doubles(in[3]), e)) << method;
      // Between the stop and the certificate, the call's thread count: one
      // for so small a run.
      EXPECT_EQ(subhost::dims(out.plhs[1]), (std::vector<std::uint64_t>{1, 12}));
      EXPECT_TRUE(same_bits(doubles(out.plhs[1]),
                            {double(want.iterations), want.fval, want.objective,
                             double(want.restarts), want.relchange, double(want.stop), 1.0,
                             want.gap, want.worst_gap, want.fixedpoint,
                             double(want.support_moves), double(want.support_changed)}))
          << method;
      EXPECT_EQ(want.stop, ovra_stop_converged) << approach << " " << method;
    }
}

// The plain method without reltol, and an empty struct, give the bits of
// the twelve-input call and its iterations and fval.
TEST_F(Options, PlainIsTheTwelveInputCall) {
  using namespace subhost;
  for (const char* approach : {"mterm", "hard"}) {
    Inputs twelve = valid(approach);
    ASSERT_FALSE(subhost::call(mexFunction, 2, twelve).failed);
    const std::vector<double> stats = doubles(subhost::call(mexFunction, 2, valid(approach)).plhs[1]);
    for (const mxArray* opts : {fields({}), fields({{"method", make_string("plain")}}),
                                fields({{"reltol", make_scalar(0)}, {"method", make_string("plain")}})}) {
      Inputs in = valid(approach);
      in.push_back(opts);
      const subhost::Outcome out = subhost::call(mexFunction, 2, in);
      ASSERT_FALSE(out.failed) << out.message;
      EXPECT_TRUE(same_bits(doubles(in[2]), doubles(twelve[2]))) << approach;
      EXPECT_TRUE(same_bits(doubles(in[3]), doubles(twelve[3]))) << approach;
      const std::vector<double> six = doubles(out.plhs[1]);
      EXPECT_TRUE(same_bits({six[0], six[1]}, stats)) << approach;
      EXPECT_EQ(six[3], 0);
      EXPECT_EQ(six[5], ovra_stop_maxiter);
    }
  }
}

}  // namespace
