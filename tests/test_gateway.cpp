// The entry point over the substitute host: order of host queries, which
// failure wins, size and memory-sharing refusals, the untouched x and e of a
// failed call, output 1, the all-true mask, the values handed to the solver
// and host-memory accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "blas.h"
#include "mexapi.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "subhost.h"

namespace {

using subhost::ClassId;
typedef std::vector<const mxArray*> Inputs;
typedef std::vector<std::string> Log;

enum Pos { A_, Y, X, E, IND, LAMBDA1, LAMBDA2, MAXITER, TOL, APPROACHE, MI, VERBOSE };

const double kA[] = {1, 2, 0, -1, 0.5, -1, 2, 1, -2, 0, 1, 3};
const double kY[] = {1, -2, 3, 0.5, -1, 4, 0.25, 2};
const double kX[] = {0.5, -0.5, 1, 0, 0.25, -1};
const double kE[] = {0, 0.5, 0, -0.5, 1, 0, 0, 0.1};

// The valid call: A 4x3, y 4x2, x 3x2, e 4x2, no mask, lambda2 two values.
Inputs valid() {
  using namespace subhost;
  return {make_double(4, 3, {std::begin(kA), std::end(kA)}),
          make_double(4, 2, {std::begin(kY), std::end(kY)}),
          make_double(3, 2, {std::begin(kX), std::end(kX)}),
          make_double(4, 2, {std::begin(kE), std::end(kE)}),
          make(ClassId::Logical, {0, 0}),
          make_scalar(0.05),
          make_double(1, 2, {1, 2}),
          make_scalar(7),
          make_scalar(0),
          make_string("mterm"),
          make_scalar(0.1),
          make_bool(false)};
}

subhost::Outcome run(const Inputs& in, int nlhs = 1) {
  return subhost::call(mexFunction, nlhs, in);
}

// The bytes of an array's data (none for an array without storage).
std::vector<unsigned char> bytes(const mxArray* a) {
  const std::vector<double> d = subhost::doubles(a);
  std::vector<unsigned char> out(d.size() * sizeof(double));
  if (!d.empty()) std::memcpy(out.data(), d.data(), out.size());
  return out;
}

std::vector<unsigned char> bytes(const std::vector<double>& d) {
  std::vector<unsigned char> out(d.size() * sizeof(double));
  if (!d.empty()) std::memcpy(out.data(), d.data(), out.size());
  return out;
}

int count(const Log& log, const std::string& name) {
  return static_cast<int>(std::count(log.begin(), log.end(), name));
}

// What the solver makes of the fixture's data when called directly.
struct Result {
  std::vector<double> x, e;
  std::string console;
};

Result solve_directly(const Inputs& in, const std::vector<double>& x0,
                      const std::vector<double>& e0, std::int32_t maxiter,
                      const char* approach, unsigned char verbose,
                      const std::vector<unsigned char>& mask) {
  Result r{x0, e0, ""};
  const std::vector<double> A = subhost::doubles(in[A_]), y = subhost::doubles(in[Y]),
                            l2 = subhost::doubles(in[LAMBDA2]);
  const std::size_t before = subhost::console().size();
  subhost::set_clock(0, 250000);
  ovracore(A.data(), y.data(), r.x.data(), r.e.data(), mask.data(),
           subhost::doubles(in[LAMBDA1])[0], l2.data(), maxiter, 4, 3, 2,
           subhost::doubles(in[TOL])[0], approach, subhost::doubles(in[MI])[0],
           verbose);
  r.console = subhost::console().substr(before);
  return r;
}

const std::vector<unsigned char> kAllTrue(8, 1);

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override { subhost::reset(); }
};

const std::string D = "mxIsDouble", C = "mxIsComplex", ND = "mxGetNumberOfDimensions",
                  M = "mxGetM", N = "mxGetN", L = "mxIsLogical",
                  LS = "mxIsLogicalScalar", CH = "mxIsChar", EM = "mxIsEmpty",
                  SP = "mxIsSparse", PR = "mxGetPr", LG = "mxGetLogicals",
                  SC = "mxGetScalar", STR = "mxGetString", ERR = "mexErrMsgTxt";

TEST_F(Gateway, ValidatesEveryInputBeforeTakingAnyValue) {
  Inputs in = valid();
  in[VERBOSE] = subhost::make_scalar(1);
  const subhost::Outcome out = run(in);
  EXPECT_EQ(out.message, "ovra requires that verbose be a logical scalar.");
  const Log matrix = {D, C, ND}, scalar = {D, C, ND, M, N};
  Log want;
  for (int i = 0; i < 4; ++i) want.insert(want.end(), matrix.begin(), matrix.end());  // A y x e
  want.insert(want.end(), {L, ND});                                                   // ind
  want.insert(want.end(), scalar.begin(), scalar.end());                              // lambda1
  want.insert(want.end(), matrix.begin(), matrix.end());                              // lambda2
  for (int i = 0; i < 3; ++i) want.insert(want.end(), scalar.begin(), scalar.end());  // maxiter tol mi
  want.insert(want.end(), {CH, LS, ERR});                                             // approache verbose
  EXPECT_EQ(subhost::log(), want);
}

TEST_F(Gateway, TakesValuesInPositionOrderBeforeTheShapeChecks) {
  Inputs in = valid();
  in[A_] = subhost::make(ClassId::Double, {0, 3});
  const subhost::Outcome out = run(in);
  EXPECT_EQ(out.message, "A and y must be specified.");
  const Log want = {LS,                // the last validator's question
                    EM,                // A, absent
                    EM, SP, PR,        // y
                    EM, SP, PR,        // x
                    EM, SP, PR,        // e
                    EM,                // ind, absent
                    SC,                // lambda1
                    EM, SP, PR,        // lambda2
                    SC, SC,            // maxiter, tol
                    EM, STR,           // approache
                    SC,                // mi
                    LG,                // verbose
                    ERR};
  const Log& log = subhost::log();
  ASSERT_GE(log.size(), want.size());
  EXPECT_EQ(Log(log.end() - want.size(), log.end()), want);
  // Output 1 is assigned while x is taken, before the failure.
  EXPECT_EQ(out.plhs[0], in[X]);
}

TEST_F(Gateway, FirstFailureDecidesAndLeavesXAndEUntouched) {
  using namespace subhost;
  typedef std::function<void(Inputs&)> Change;
  struct Case {
    const char* label;
    Change change;
    int nlhs;
    std::string message;
  };
  const auto sparse = [](std::uint64_t r, std::uint64_t c) {
    return make(ClassId::Double, {r, c}, false, true);
  };
  const std::vector<Case> cases = {
      {"eleven inputs", [](Inputs& in) { in.pop_back(); }, 1, "ovra requires exactly twelve inputs."},
      {"thirteen inputs", [](Inputs& in) { in.push_back(make_scalar(0)); }, 1, "ovra requires exactly twelve inputs."},
      {"three outputs", [](Inputs&) {}, 3, "ovra returns at most two outputs."},
      {"three outputs and eleven inputs", [](Inputs& in) { in.pop_back(); }, 3, "ovra requires exactly twelve inputs."},
      {"two outputs and a single y", [](Inputs& in) { in[Y] = make(ClassId::Single, {4, 2}); }, 2, "ovra requires that y be a double matrix."},
      {"complex A and single y", [](Inputs& in) { in[A_] = make(ClassId::Double, {4, 3}, true); in[Y] = make(ClassId::Single, {4, 2}); }, 1, "ovra requires that A be a double matrix."},
      {"single y", [](Inputs& in) { in[Y] = make(ClassId::Single, {4, 2}); }, 1, "ovra requires that y be a double matrix."},
      {"3-D x", [](Inputs& in) { in[X] = make(ClassId::Double, {3, 2, 2}); }, 1, "ovra requires that x be a double matrix."},
      {"logical e", [](Inputs& in) { in[E] = make(ClassId::Logical, {4, 2}); }, 1, "ovra requires that e be a double matrix."},
      {"empty double ind", [](Inputs& in) { in[IND] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that ind be a logical matrix."},
      {"empty lambda1", [](Inputs& in) { in[LAMBDA1] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that lambda1 be a double scalar."},
      {"complex lambda2", [](Inputs& in) { in[LAMBDA2] = make(ClassId::Double, {1, 2}, true); }, 1, "ovra requires that lambda2 be a double matrix."},
      {"1x2 maxiter", [](Inputs& in) { in[MAXITER] = make_double(1, 2, {1, 2}); }, 1, "ovra requires that maxiter be a double scalar."},
      {"logical tol", [](Inputs& in) { in[TOL] = make_bool(true); }, 1, "ovra requires that tol be a double scalar."},
      {"mi and approache both wrong", [](Inputs& in) { in[MI] = make_bool(true); in[APPROACHE] = make_scalar(1); }, 1, "ovra requires that mi be a double scalar."},
      {"empty double approache", [](Inputs& in) { in[APPROACHE] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that approache be a string."},
      {"double verbose", [](Inputs& in) { in[VERBOSE] = make_scalar(1); }, 1, "ovra requires that verbose be a logical scalar."},
      {"wrong verbose and empty A", [](Inputs& in) { in[VERBOSE] = make_scalar(1); in[A_] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that verbose be a logical scalar."},

      // Sparse storage is refused when the input is taken, before the shape checks.
      {"sparse A and empty y", [&](Inputs& in) { in[A_] = sparse(4, 3); in[Y] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that A be a full matrix."},
      {"sparse y", [&](Inputs& in) { in[Y] = sparse(4, 2); }, 1, "ovra requires that y be a full matrix."},
      {"sparse x of the wrong size", [&](Inputs& in) { in[X] = sparse(2, 2); }, 1, "ovra requires that x be a full matrix."},
      {"sparse e", [&](Inputs& in) { in[E] = sparse(4, 2); }, 1, "ovra requires that e be a full matrix."},
      {"sparse ind", [](Inputs& in) { in[IND] = make(ClassId::Logical, {4, 2}, false, true); }, 1, "ovra requires that ind be a full matrix."},
      {"sparse lambda2", [&](Inputs& in) { in[LAMBDA2] = sparse(1, 2); }, 1, "ovra requires that lambda2 be a full matrix."},
      {"empty sparse lambda2", [&](Inputs& in) { in[LAMBDA2] = sparse(0, 0); }, 1, "lambda2 has to be provided."},
      {"empty lambda2", [](Inputs& in) { in[LAMBDA2] = make(ClassId::Double, {0, 0}); }, 1, "lambda2 has to be provided."},
      {"empty lambda2 and empty A", [](Inputs& in) { in[LAMBDA2] = make(ClassId::Double, {0, 0}); in[A_] = make(ClassId::Double, {0, 0}); }, 1, "lambda2 has to be provided."},

      {"empty A", [](Inputs& in) { in[A_] = make(ClassId::Double, {0, 0}); }, 1, "A and y must be specified."},
      {"empty y", [](Inputs& in) { in[Y] = make(ClassId::Double, {4, 0}); }, 1, "A and y must be specified."},
      {"y 5x2", [](Inputs& in) { in[Y] = make(ClassId::Double, {5, 2}); }, 1, "A and y have incompatible sizes."},
      {"x 2x2", [](Inputs& in) { in[X] = make(ClassId::Double, {2, 2}); }, 1, "x and A have incompatible sizes."},
      {"x 2x3: rows first", [](Inputs& in) { in[X] = make(ClassId::Double, {2, 3}); }, 1, "x and A have incompatible sizes."},
      {"x 3x3", [](Inputs& in) { in[X] = make(ClassId::Double, {3, 3}); }, 1, "x and y have incompatible sizes."},
      {"e 4x3", [](Inputs& in) { in[E] = make(ClassId::Double, {4, 3}); }, 1, "y and e have incompatible sizes."},
      {"e 5x2", [](Inputs& in) { in[E] = make(ClassId::Double, {5, 2}); }, 1, "y and e have incompatible sizes."},
      {"ind 4x3", [](Inputs& in) { in[IND] = make(ClassId::Logical, {4, 3}); }, 1, "ind and y have incompatible sizes."},
      {"ind 5x2", [](Inputs& in) { in[IND] = make(ClassId::Logical, {5, 2}); }, 1, "ind and y have incompatible sizes."},
      {"x 2x2 and e 5x2", [](Inputs& in) { in[X] = make(ClassId::Double, {2, 2}); in[E] = make(ClassId::Double, {5, 2}); }, 1, "x and A have incompatible sizes."},

      // The solver writes x and e and reads lambda2[k] for every column k.
      {"empty x", [](Inputs& in) { in[X] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that x be provided."},
      {"empty e", [](Inputs& in) { in[E] = make(ClassId::Double, {0, 2}); }, 1, "ovra requires that e be provided."},
      {"empty x and e 5x2", [](Inputs& in) { in[X] = make(ClassId::Double, {0, 0}); in[E] = make(ClassId::Double, {5, 2}); }, 1, "y and e have incompatible sizes."},
      {"one lambda2 value", [](Inputs& in) { in[LAMBDA2] = make_scalar(1); }, 1, "ovra requires that lambda2 hold at least one value per column of y."},
      {"one lambda2 value and empty e", [](Inputs& in) { in[LAMBDA2] = make_scalar(1); in[E] = make(ClassId::Double, {0, 0}); }, 1, "ovra requires that e be provided."},
  };
  for (const Case& c : cases) {
    subhost::reset();
    Inputs in = valid();
    c.change(in);
    const std::vector<unsigned char> x0 = bytes(in[X]), e0 = bytes(in[E]);
    const subhost::Outcome out = run(in, c.nlhs);
    EXPECT_TRUE(out.failed) << c.label;
    EXPECT_EQ(out.message, c.message) << c.label;
    EXPECT_EQ(bytes(in[X]), x0) << c.label;
    EXPECT_EQ(bytes(in[E]), e0) << c.label;
    // Neither the mask nor the solver's buffers were made.
    EXPECT_EQ(count(subhost::log(), "mxCreateLogicalMatrix"), 0) << c.label;
    EXPECT_EQ(count(subhost::log(), "mxMalloc"), 0) << c.label;
  }
}

TEST_F(Gateway, RefusesDimensionsTooLargeForTheSolver) {
  struct Case {
    const char* label;
    std::uint64_t M, N, K;
    bool only_32bit_blas;  // refused only when the BLAS integers are 32-bit
  };
  const std::uint64_t two31 = std::uint64_t(1) << 31, two59 = std::uint64_t(1) << 59;
  const std::vector<Case> cases = {
      {"M = 2^31", two31, 3, 2, false},
      {"M = 2^32 + 4", (std::uint64_t(1) << 32) + 4, 3, 2, false},
      {"N = 2^31", 4, two31, 2, true},
      {"K = 2^31", 4, 3, two31, true},
      {"M*K*8 overflows", 4, 3, two59, false},
      {"N*K*8 overflows", 1, 4, two59, false},
  };
  for (const Case& c : cases) {
    // Arrays that hold no data can show only a refusal.
    if (c.only_32bit_blas && blas::max_count >= two31) continue;
    subhost::reset();
    const auto arr = [](std::uint64_t r, std::uint64_t k) -> const mxArray* {
      if (r * k <= 64 && r <= 64 && k <= 64) return subhost::make(ClassId::Double, {r, k});
      return subhost::make_fake(ClassId::Double, r, k);
    };
    Inputs in = valid();
    in[A_] = arr(c.M, c.N);
    in[Y] = arr(c.M, c.K);
    in[X] = arr(c.N, c.K);
    in[E] = arr(c.M, c.K);
    in[LAMBDA2] = arr(1, c.K);
    const std::vector<unsigned char> x0 = bytes(in[X]), e0 = bytes(in[E]);
    const subhost::Outcome out = run(in);
    EXPECT_EQ(out.message, "ovra cannot take dimensions this large.") << c.label;
    EXPECT_EQ(bytes(in[X]), x0) << c.label;
    EXPECT_EQ(bytes(in[E]), e0) << c.label;
    EXPECT_EQ(count(subhost::log(), "mxCreateLogicalMatrix"), 0) << c.label;
    EXPECT_EQ(count(subhost::log(), "mxMalloc"), 0) << c.label;
  }
}

TEST_F(Gateway, RefusesXOrESharingMemoryWithAnotherInput) {
  using namespace subhost;
  typedef std::function<void(Inputs&)> Change;
  struct Case {
    const char* label;
    Change change;
    bool refused;
  };
  // x (3x2, 48 bytes) and e (4x2, 64 bytes) laid out in one block of 14 doubles.
  const auto in_block = [](Inputs& in, std::size_t x_at, std::size_t e_at) {
    mxArray* block = make(ClassId::Double, {1, 14});
    in[X] = view(block, x_at, ClassId::Double, {3, 2});
    in[E] = view(block, e_at, ClassId::Double, {4, 2});
  };
  const std::vector<Case> cases = {
      {"e is y", [](Inputs& in) { in[E] = alias(in[Y]); }, true},
      {"x and e start together", [&](Inputs& in) { in_block(in, 0, 0); }, true},
      {"e begins on the last element of x", [&](Inputs& in) { in_block(in, 0, 40); }, true},
      {"x begins on the last element of e", [&](Inputs& in) { in_block(in, 56, 0); }, true},
      {"x inside A", [](Inputs& in) { in[X] = view(in[A_], 8, ClassId::Double, {3, 2}); }, true},
      {"ind inside x", [](Inputs& in) { in[IND] = view(in[X], 40, ClassId::Logical, {4, 2}); }, true},
      {"lambda2 inside e", [](Inputs& in) { in[LAMBDA2] = view(in[E], 16, ClassId::Double, {1, 2}); }, true},
      {"lambda1 inside x", [](Inputs& in) { in[LAMBDA1] = view(in[X], 8, ClassId::Double, {1, 1}); }, true},
      {"maxiter inside e", [](Inputs& in) { in[MAXITER] = view(in[E], 0, ClassId::Double, {1, 1}); }, true},
      {"tol inside e", [](Inputs& in) { in[TOL] = view(in[E], 56, ClassId::Double, {1, 1}); }, true},
      {"mi inside x", [](Inputs& in) { in[MI] = view(in[X], 40, ClassId::Double, {1, 1}); }, true},
      {"verbose on the last byte of e", [](Inputs& in) { in[VERBOSE] = view(in[E], 63, ClassId::Logical, {1, 1}); }, true},
      // Touching is not sharing, and inputs that are only read may share.
      {"x and e adjacent", [&](Inputs& in) { in_block(in, 0, 48); }, false},
      {"e right after x", [&](Inputs& in) { in_block(in, 64, 0); }, false},
      {"y inside A", [](Inputs& in) { in[Y] = view(in[A_], 16, ClassId::Double, {4, 2}); }, false},
  };
  for (const Case& c : cases) {
    subhost::reset();
    Inputs in = valid();
    c.change(in);
    const std::vector<unsigned char> x0 = bytes(in[X]), e0 = bytes(in[E]);
    const subhost::Outcome out = run(in);
    if (c.refused) {
      EXPECT_EQ(out.message, "ovra requires that x and e share no memory with other inputs.") << c.label;
      EXPECT_EQ(bytes(in[X]), x0) << c.label;
      EXPECT_EQ(bytes(in[E]), e0) << c.label;
      EXPECT_EQ(count(subhost::log(), "mxMalloc"), 0) << c.label;
    } else {
      EXPECT_FALSE(out.failed) << c.label << ": " << out.message;
      EXPECT_NE(bytes(in[X]), x0) << c.label;
    }
  }
}

TEST_F(Gateway, OutputIsTheXArrayHoldingTheResult) {
  for (int nlhs : {1, 0}) {
    subhost::reset();
    const Inputs in = valid();
    const std::vector<double> x0 = subhost::doubles(in[X]), e0 = subhost::doubles(in[E]);
    const subhost::Outcome out = run(in, nlhs);
    ASSERT_FALSE(out.failed) << out.message;
    ASSERT_EQ(out.plhs.size(), 1u);
    EXPECT_EQ(out.plhs[0], in[X]) << "nlhs " << nlhs;
    const Result want = solve_directly(in, x0, e0, 7, "mterm", 0, kAllTrue);
    EXPECT_EQ(bytes(in[X]), bytes(want.x)) << "nlhs " << nlhs;
    EXPECT_EQ(bytes(in[E]), bytes(want.e)) << "nlhs " << nlhs;
    EXPECT_NE(want.x, x0);
    EXPECT_NE(want.e, e0);
  }
}

// A second output holds the iterations run and the final fval; asking for it
// adds one array to the host calls, made just before the solver runs.
TEST_F(Gateway, SecondOutputTellsHowTheRunEnded) {
  struct Case { double maxiter, tol; };
  // Runs to maxiter, stops early on tol, runs no iteration.
  const std::vector<Case> cases = {{7, 0}, {400, 0.05}, {0, 1}, {-2.5, 0}};
  for (const Case& c : cases) {
    Log one_output;
    for (int nlhs : {1, 2}) {
      subhost::reset();
      Inputs in = valid();
      in[MAXITER] = subhost::make_scalar(c.maxiter);
      in[TOL] = subhost::make_scalar(c.tol);
      const std::vector<double> x0 = subhost::doubles(in[X]), e0 = subhost::doubles(in[E]);
      const subhost::Outcome out = run(in, nlhs);
      ASSERT_FALSE(out.failed) << out.message;
      const Log log = subhost::log();
      EXPECT_EQ(out.plhs[0], in[X]);
      if (nlhs == 1) {
        one_output = log;
        EXPECT_EQ(count(log, "mxCreateDoubleMatrix"), 0);
        continue;
      }
      Log want = one_output;
      const auto solver = std::find(want.begin(), want.end(), "mxMalloc");
      want.insert(solver, {"mxCreateDoubleMatrix", PR});
      EXPECT_EQ(log, want) << "maxiter " << c.maxiter;

      std::vector<double> x = x0, e = e0;
      const std::vector<double> A = subhost::doubles(in[A_]), y = subhost::doubles(in[Y]),
                                l2 = subhost::doubles(in[LAMBDA2]);
      ovra_report how = {-1, 0.0};
      run_twelve(A.data(), y.data(), x.data(), e.data(), kAllTrue.data(), 0.05, l2.data(),
                   truncate_count(c.maxiter), 4, 3, 2, c.tol, "mterm", 0.1, 0, 1, &how);
      EXPECT_EQ(bytes(in[X]), bytes(x));
      EXPECT_EQ(bytes(in[E]), bytes(e));
      ASSERT_NE(out.plhs[1], nullptr);
      EXPECT_TRUE(mxIsDouble(out.plhs[1]) && !mxIsComplex(out.plhs[1]));
      EXPECT_EQ(subhost::dims(out.plhs[1]), (std::vector<std::uint64_t>{1, 2}));
      const std::vector<double> stats = subhost::doubles(out.plhs[1]);
      EXPECT_EQ(bytes(stats), bytes({static_cast<double>(how.iterations), how.fval}));
      if (c.maxiter <= 0) {
        EXPECT_EQ(stats[0], 0);
      } else if (c.tol > 0) {
        EXPECT_LT(stats[0], c.maxiter);
      } else {
        EXPECT_EQ(stats[0], c.maxiter);
      }
    }
  }
}

TEST_F(Gateway, MakesTheAllTrueMaskOnlyWhenNoMaskIsGiven) {
  struct Case {
    const char* label;
    std::vector<std::uint64_t> ind_dims;  // empty logical of these dims, or 4x2 with ind
    std::vector<unsigned char> ind;       // the given mask; none when empty
  };
  const std::vector<Case> cases = {
      {"0x0 logical", {0, 0}, {}},
      {"0x2 logical", {0, 2}, {}},
      {"given all true", {4, 2}, kAllTrue},
      {"given partial", {4, 2}, {1, 0, 1, 1, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    subhost::reset();
    Inputs in = valid();
    in[IND] = c.ind.empty() ? subhost::make(ClassId::Logical, c.ind_dims)
                            : subhost::make_logical(4, 2, c.ind);
    const std::vector<double> x0 = subhost::doubles(in[X]), e0 = subhost::doubles(in[E]);
    const subhost::Outcome out = run(in);
    ASSERT_FALSE(out.failed) << c.label << ": " << out.message;
    const std::vector<mxArray*> made = subhost::created();
    if (c.ind.empty()) {
      ASSERT_EQ(made.size(), 1u) << c.label;
      EXPECT_EQ(subhost::dims(made[0]), (std::vector<std::uint64_t>{4, 2})) << c.label;
      const unsigned char* mask = static_cast<const unsigned char*>(subhost::data(made[0]));
      EXPECT_EQ(std::vector<unsigned char>(mask, mask + 8), kAllTrue) << c.label;
      EXPECT_TRUE(mxIsLogical(made[0]));
    } else {
      EXPECT_TRUE(made.empty()) << c.label;
    }
    EXPECT_EQ(count(subhost::log(), "mxCreateLogicalMatrix"), c.ind.empty() ? 1 : 0) << c.label;
    const Result want = solve_directly(in, x0, e0, 7, "mterm", 0, c.ind.empty() ? kAllTrue : c.ind);
    EXPECT_EQ(bytes(in[X]), bytes(want.x)) << c.label;
    EXPECT_EQ(bytes(in[E]), bytes(want.e)) << c.label;
  }
}

TEST_F(Gateway, HandsTheSolverTheConvertedValues) {
  using namespace subhost;
  typedef std::function<void(Inputs&)> Change;
  struct Case {
    const char* label;
    Change change;
    std::int32_t maxiter;
    std::string approach;
    unsigned char verbose;
  };
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const std::string sixty = "a_sixty_character_text_that_is_cut_to_its_first_49_characters";
  const std::vector<Case> cases = {
      {"as given", [](Inputs&) {}, 7, "mterm", 0},
      {"maxiter 2.9", [](Inputs& in) { in[MAXITER] = make_scalar(2.9); }, 2, "mterm", 0},
      {"maxiter -0.5", [](Inputs& in) { in[MAXITER] = make_scalar(-0.5); }, 0, "mterm", 0},
      {"maxiter NaN", [&](Inputs& in) { in[MAXITER] = make_scalar(NaN); }, INT32_MIN, "mterm", 0},
      {"maxiter 2^31", [](Inputs& in) { in[MAXITER] = make_scalar(2147483648.0); }, INT32_MIN, "mterm", 0},
      {"maxiter -2^31 - 1", [](Inputs& in) { in[MAXITER] = make_scalar(-2147483649.0); }, INT32_MIN, "mterm", 0},
      {"empty approache", [](Inputs& in) { in[APPROACHE] = make_string(""); }, 7, "mterm", 0},
      {"approache hard", [](Inputs& in) { in[APPROACHE] = make_string("hard"); }, 7, "hard", 0},
      {"approache MTERM", [](Inputs& in) { in[APPROACHE] = make_string("MTERM"); }, 7, "MTERM", 0},
      {"approache of 60 characters", [&](Inputs& in) { in[APPROACHE] = make_string(sixty); }, 7, sixty.substr(0, 49), 0},
      {"verbose, 101 iterations", [](Inputs& in) { in[VERBOSE] = make_bool(true); in[MAXITER] = make_scalar(101.5); }, 101, "mterm", 1},
  };
  for (const Case& c : cases) {
    subhost::reset();
    Inputs in = valid();
    c.change(in);
    const std::vector<double> x0 = subhost::doubles(in[X]), e0 = subhost::doubles(in[E]);
    subhost::set_clock(0, 250000);
    const subhost::Outcome out = run(in);
    ASSERT_FALSE(out.failed) << c.label << ": " << out.message;
    const std::string console = subhost::console();
    EXPECT_EQ(subhost::clock_reads() > 0, c.verbose == 1) << c.label;
    const Result want = solve_directly(in, x0, e0, c.maxiter, c.approach.c_str(), c.verbose, kAllTrue);
    EXPECT_EQ(bytes(in[X]), bytes(want.x)) << c.label;
    EXPECT_EQ(bytes(in[E]), bytes(want.e)) << c.label;
    EXPECT_EQ(console, want.console) << c.label;
    EXPECT_EQ(console.find("  Iter. 100 / 101, fval = ") == 0, c.verbose == 1) << c.label;
  }

  // The fixture tells these values apart.
  subhost::reset();
  const Inputs in = valid();
  const std::vector<double> x0 = subhost::doubles(in[X]), e0 = subhost::doubles(in[E]);
  const Result two = solve_directly(in, x0, e0, 2, "mterm", 0, kAllTrue);
  const Result three = solve_directly(in, x0, e0, 3, "mterm", 0, kAllTrue);
  const Result hard = solve_directly(in, x0, e0, 2, "hard", 0, kAllTrue);
  EXPECT_NE(bytes(two.x), bytes(three.x));
  EXPECT_NE(bytes(two.e), bytes(hard.e));
}

TEST_F(Gateway, GivesBackEveryBlockAndEndsCleanlyWhenMemoryIsRefused) {
  for (const char* approach : {"mterm", "hard"}) {
    subhost::reset();
    Inputs in = valid();
    in[APPROACHE] = subhost::make_string(approach);
    const subhost::Outcome out = run(in);
    ASSERT_FALSE(out.failed) << approach << ": " << out.message;
    const subhost::Memory m = subhost::memory();
    EXPECT_EQ(m.frees, m.allocations) << approach;
    EXPECT_EQ(m.bad_frees, 0) << approach;
    EXPECT_EQ(m.reclaimed, 0) << approach;
    // The residual (M*K) and the gradient (N*K) come first.
    ASSERT_GE(m.sizes.size(), 2u) << approach;
    EXPECT_EQ(m.sizes[0], 4u * 2 * 8) << approach;
    EXPECT_EQ(m.sizes[1], 3u * 2 * 8) << approach;

    // Refusing any one of those blocks ends the call before x or e is written;
    // the blocks taken before it are reclaimed by the host, none freed twice.
    for (int nth = 1; nth <= m.allocations; ++nth) {
      subhost::reset();
      Inputs again = valid();
      again[APPROACHE] = subhost::make_string(approach);
      const std::vector<unsigned char> x0 = bytes(again[X]), e0 = bytes(again[E]);
      subhost::refuse_malloc(nth);
      const subhost::Outcome refused = run(again);
      EXPECT_EQ(refused.message, "Out of memory.") << approach << ", refused " << nth;
      EXPECT_EQ(bytes(again[X]), x0) << approach << ", refused " << nth;
      EXPECT_EQ(bytes(again[E]), e0) << approach << ", refused " << nth;
      const subhost::Memory& r = subhost::memory();
      EXPECT_EQ(r.allocations, nth - 1) << approach << ", refused " << nth;
      EXPECT_EQ(r.reclaimed, nth - 1) << approach << ", refused " << nth;
      EXPECT_EQ(r.frees + r.bad_frees, 0) << approach << ", refused " << nth;
    }
  }
}

}  // namespace
