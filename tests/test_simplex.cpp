// The projection onto the simplex against exact cases and a brute-force
// projection in long double; the nonnegative and the weighted shrinkage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "operators.h"
#include "reference.h"
#include "simplex.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const double NZ = -0.0;

// The projection of v, with scratch that holds garbage, and a hint where
// one is given.
std::vector<double> projected(std::vector<double> v, const std::vector<double>& hint = {}) {
  std::vector<double> scratch(simplex::scratch_doubles(v.size()) + 1, NaN);
  simplex::project_column(v.data(), v.size(), scratch.data(), hint.empty() ? nullptr : hint.data());
  return v;
}

TEST(Simplex, ExactCases) {
  struct Case { const char* what; std::vector<double> in, want; };
  const std::vector<Case> cases = {
      // On the simplex, its sum in storage order exactly 1: the same bits.
      {"on the simplex", {0.25, 0.75}, {0.25, 0.75}},
      {"a vertex", {0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}},
      {"sums to 1 in storage order", {0.1, 0.2, 0.7}, {0.1, 0.2, 0.7}},
      {"random point on it", {0.396775054713128, 0.559235060792343, 0.043989884494529057},
       {0.396775054713128, 0.559235060792343, 0.043989884494529057}},
      {"negative zero kept on the simplex", {NZ, 1.0}, {NZ, 1.0}},
      // One entry: always (1).
      {"N = 1, 5", {5.0}, {1.0}},
      {"N = 1, -3", {-3.0}, {1.0}},
      {"N = 1, tiny", {4.9e-324}, {1.0}},
      {"N = 1, huge", {-DBL_MAX}, {1.0}},
      // All equal: 1/N each.
      {"all equal", {2, 2, 2, 2}, {0.25, 0.25, 0.25, 0.25}},
      {"all equal, 3", {-7, -7, -7}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      // Negatives, and entries a whole unit below the largest: +0.0.
      {"negatives", {-1, -2, -3}, {1.0, 0.0, 0.0}},
      {"negative zero off the simplex", {NZ, 2.0}, {0.0, 1.0}},
      {"a unit apart", {3, 2}, {1.0, 0.0}},
      {"nonnegative, sum below 1", {0.5, 0.25}, {0.625, 0.375}},
      // Ties at the cut.
      {"ties at the top", {1, 1, 0}, {0.5, 0.5, 0.0}},
      {"ties below", {0, 0, 1, 0}, {0.0, 0.0, 1.0, 0.0}},
      // Huge and tiny values: no overflow, no cancellation into the result.
      {"huge pair", {1e300, 1e300}, {0.5, 0.5}},
      {"huge spread", {1e300, -1e300}, {1.0, 0.0}},
      {"largest doubles", {DBL_MAX, DBL_MAX, -DBL_MAX}, {0.5, 0.5, 0.0}},
      {"tiny", {1e-300, 2e-300}, {0.5, 0.5}},
      {"subnormal", {4.9e-324, 0.0}, {0.5, 0.5}},
      // A NaN or an infinity: the whole column NaN.
      {"NaN", {1, NaN, 0}, {NaN, NaN, NaN}},
      {"infinity", {Inf, 0}, {NaN, NaN}},
      {"minus infinity", {0.5, -Inf, 0.5}, {NaN, NaN, NaN}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(ref::same_bits(projected(c.in), c.want)) << c.what;

  // No entries: nothing read or written.
  double sentinel = 42;
  simplex::project_column(&sentinel, 0, nullptr);
  EXPECT_EQ(sentinel, 42);
}

// The projection of v in long double, by trying every support: the set S
// whose shift tau = (sum over S - 1)/|S| lies below each entry of S and at
// or above every other entry.
std::vector<long double> brute_force(const std::vector<double>& v) {
  const std::size_t n = v.size();
  for (std::uint32_t set = 1; set < (1u << n); ++set) {
    long double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (set >> i & 1u) {
        sum += v[i];
        ++count;
      }
    const long double tau = (sum - 1) / count;
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i)
      fits = (set >> i & 1u) ? v[i] > tau : v[i] <= tau;
    if (!fits) continue;
    std::vector<long double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::max<long double>(v[i] - tau, 0);
    return x;
  }
  ADD_FAILURE() << "no support fits";
  return {};
}

// The projection of v in long double by a sort: the shift of the longest
// prefix of the decreasing entries whose shift lies below its last entry.
std::vector<long double> sorted_reference(const std::vector<double>& v) {
  std::vector<long double> u(v.begin(), v.end());
  std::sort(u.begin(), u.end(), [](long double a, long double b) { return a > b; });
  long double sum = 0, tau = 0;
  for (std::size_t j = 0; j < u.size(); ++j) {
    sum += u[j];
    if (u[j] > (sum - 1) / (j + 1)) tau = (sum - 1) / (j + 1);
  }
  std::vector<long double> x(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) x[i] = std::max<long double>(v[i] - tau, 0);
  return x;
}

// Each entry of x within a few units of rounding of the column's scale of want.
::testing::AssertionResult near(const std::vector<double>& v, const std::vector<double>& x,
                                const std::vector<long double>& want) {
  double scale = 1;
  for (double a : v) scale = std::max(scale, std::fabs(a));
  const double tol = 8 * v.size() * DBL_EPSILON * scale;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(std::fabs(x[i] - static_cast<double>(want[i])) <= tol))
      return ::testing::AssertionFailure() << "entry " << i << ": " << ref::show(x[i])
                                           << ", want " << static_cast<double>(want[i]);
  return ::testing::AssertionSuccess();
}

// The optimality conditions of x as the projection of v: x >= 0 with no
// negative zero but those of a column kept as it was, sum 1, and one shift tau with x = v - tau on the support and
// v <= tau off it, all to a few units of rounding of the column's scale.
::testing::AssertionResult kkt(const std::vector<double>& v, const std::vector<double>& x) {
  const std::size_t n = v.size();
  double scale = 1;
  for (double a : v) scale = std::max(scale, std::fabs(a));
  const long double tol = 8 * n * DBL_EPSILON * scale;
  long double sum = 0, shift = 0;
  int support = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(x[i] >= 0) || (std::signbit(x[i]) && !std::signbit(v[i])))
      return ::testing::AssertionFailure() << "x[" << i << "] = " << ref::show(x[i]);
    sum += x[i];
    if (x[i] > 0) {
      shift += static_cast<long double>(v[i]) - x[i];
      ++support;
    }
  }
  if (std::fabs(static_cast<double>(sum - 1)) > 8 * n * DBL_EPSILON)
    return ::testing::AssertionFailure() << "sum - 1 = " << static_cast<double>(sum - 1);
  shift /= support;
  for (std::size_t i = 0; i < n; ++i) {
    const long double off = x[i] > 0 ? std::fabs(static_cast<long double>(v[i]) - x[i] - shift)
                                     : std::max<long double>(v[i] - shift, 0);
    if (off > tol)
      return ::testing::AssertionFailure() << "entry " << i << " off by " << static_cast<double>(off);
  }
  return ::testing::AssertionSuccess();
}

// Random columns of several kinds, as the solver's steps make them.
std::vector<double> random_column(std::mt19937& g, std::size_t n, int kind) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = normal(g); break;                         // spread about 0
      case 1: v[i] = 1e6 * normal(g); break;                   // large
      case 2: v[i] = std::round(2 * normal(g)) / 2; break;     // many ties
      case 3: v[i] = 1.0 / n + 0.01 * normal(g); break;        // near the simplex
      default: v[i] = unit(g) < 0.8 ? 0.0 : unit(g); break;    // sparse, nonnegative
    }
  }
  return v;
}

TEST(Simplex, MatchesBruteForceAndOptimality) {
  std::mt19937 g(30);
  for (int kind = 0; kind < 5; ++kind)
    for (std::size_t n = 1; n <= 10; ++n)
      for (int rep = 0; rep < 20; ++rep) {
        const std::vector<double> v = random_column(g, n, kind);
        const std::vector<double> x = projected(v);
        EXPECT_TRUE(kkt(v, x)) << "kind " << kind << ", n " << n;
        EXPECT_TRUE(near(v, x, brute_force(v))) << "kind " << kind << ", n " << n;
      }
  // Long columns, which Michelot's passes project, against a sort.
  for (std::size_t n : {17, 64, 256, 1024, 5000})
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<double> v = random_column(g, n, kind);
      const std::vector<double> x = projected(v);
      EXPECT_TRUE(kkt(v, x)) << "kind " << kind << ", n " << n;
      EXPECT_TRUE(near(v, x, sorted_reference(v))) << "kind " << kind << ", n " << n;
    }
}

// The hint (the point before the step) narrows the search; whatever it
// holds, the result is the projection: a hint of the projection itself, of
// a nearby column's, one of wrong or no support, every entry positive, NaN.
TEST(Simplex, AnyHintGivesTheProjection) {
  std::mt19937 g(33);
  std::normal_distribution<double> normal;
  for (std::size_t n : {1, 2, 5, 9, 12, 17, 64, 300})
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<double> v = random_column(g, n, kind);
      const std::vector<double> x = projected(v);
      std::vector<double> nearby = v, shifted(n), wrong(n), ones(n, 1.0), zeros(n, 0.0),
                          nans(n, NaN);
      for (double& a : nearby) a += 0.05 * normal(g);
      for (std::size_t i = 0; i < n; ++i) {
        shifted[i] = x[(i + 1) % n];
        wrong[i] = x[i] > 0 ? 0.0 : 1.0;
      }
      const std::vector<std::vector<double>> hints = {x, projected(nearby), shifted, wrong,
                                                      ones, zeros, nans};
      const std::vector<long double> want = n <= 10 ? brute_force(v) : sorted_reference(v);
      for (std::size_t h = 0; h < hints.size(); ++h) {
        const std::vector<double> xh = projected(v, hints[h]);
        EXPECT_TRUE(kkt(v, xh)) << "hint " << h << ", kind " << kind << ", n " << n;
        EXPECT_TRUE(near(v, xh, want)) << "hint " << h << ", kind " << kind << ", n " << n;
      }
      // A column on the simplex keeps its bits, whatever the hint.
      EXPECT_TRUE(ref::same_bits(projected(x, wrong), projected(x)));
    }
}

// A column on which each of Michelot's passes drops a single candidate: each
// entry just below the shift of the entries before it, by a margin that
// grows so that only the last one drops, until a sort settles the last few.
TEST(Simplex, SlowPassesEndInASort) {
  std::vector<double> v = {0.0, 0.0};
  double tau = -0.5, margin = 2e-15;
  while (v.size() < 40) {
    margin *= v.size() + 0.5;
    const double c = tau - margin;
    if (!(c > -0.99)) break;
    v.push_back(c);
    tau = tau - margin / v.size();
  }
  ASSERT_GT(v.size(), 16u);
  std::reverse(v.begin(), v.end());
  const std::vector<double> x = projected(v);
  EXPECT_TRUE(kkt(v, x));
  EXPECT_TRUE(near(v, x, sorted_reference(v)));
}

TEST(Simplex, ProjectedColumnIsKeptAndBitsDoNotDependOnThreads) {
  const std::uint64_t rows = 37, cols = 64;
  std::mt19937 g(31);
  std::vector<double> values;
  for (std::uint64_t k = 0; k < cols; ++k) {
    const std::vector<double> v = random_column(g, rows, static_cast<int>(k % 5));
    values.insert(values.end(), v.begin(), v.end());
  }
  // One thread, scratch of zeros, all columns in one call.
  std::vector<double> serial = values, scratch(rows, 0.0);
  simplex::project_columns(serial.data(), rows, cols, scratch.data());

  // Four threads, each a share of the columns and scratch of its own.
  std::vector<double> threaded = values;
  std::vector<std::thread> crew;
  for (unsigned part = 0; part < 4; ++part)
    crew.emplace_back([&, part] {
      std::vector<double> own(rows, NaN);
      for (std::uint64_t k = part; k < cols; k += 4)
        simplex::project_column(threaded.data() + k * rows, rows, own.data());
    });
  for (std::thread& t : crew) t.join();
  EXPECT_TRUE(ref::same_bits(threaded, serial));

  // A result whose sum comes out exactly 1 is a fixed point.
  for (std::uint64_t k = 0; k < cols; ++k) {
    const std::vector<double> x(serial.begin() + k * rows, serial.begin() + (k + 1) * rows);
    double sum = 0;
    for (double a : x) sum = sum + a;
    if (sum == 1.0) {
      EXPECT_TRUE(ref::same_bits(projected(x), x)) << "column " << k;
    }
  }
}

TEST(Simplex, NonnegativeAndWeightedShrinkage) {
  const std::vector<double> v = {-3, -1, -0.5, NZ, 0.0, 0.5, 1, 3, NaN, Inf, -Inf};
  const std::int64_t n = static_cast<std::int64_t>(v.size());

  // max(0, v - t): never a negative zero; NaN to +0.0 as in soft shrinkage.
  std::vector<double> nonneg = v;
  ops::shrink_nonneg_run(nonneg.data(), n, 1.0);
  EXPECT_TRUE(ref::same_bits(nonneg, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2, 0.0, Inf, 0.0}));
  // For v >= 0 the bits of soft shrinkage.
  const std::vector<double> pos = {0.0, 1e-300, 0.5, 1.5, 7, Inf};
  for (double t : {0.0, 0.25, 1.0, 1e300}) {
    std::vector<double> a = pos, b = pos;
    ops::shrink_nonneg_run(a.data(), 6, t);
    ops::shrink_run(b.data(), 6, t);
    EXPECT_TRUE(ref::same_bits(a, b)) << "t = " << t;
  }

  // Per-row weights: 0 leaves a row unshrunk even for an infinite t, 2
  // doubles the threshold, 1 is soft shrinkage itself.
  const std::vector<double> w = {0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2};
  for (double t : {0.5, Inf}) {
    std::vector<double> weighted = v, signed_want = v, nonneg_weighted = v, nonneg_want = v;
    ops::shrink_weighted_run(weighted.data(), w.data(), n, t);
    ops::shrink_nonneg_weighted_run(nonneg_weighted.data(), w.data(), n, t);
    for (std::int64_t p = 0; p < n; ++p) {
      const double thr = w[p] == 0 ? 0.0 : t * w[p];
      ops::shrink_run(&signed_want[p], 1, thr);
      ops::shrink_nonneg_run(&nonneg_want[p], 1, thr);
    }
    EXPECT_TRUE(ref::same_bits(weighted, signed_want)) << "t = " << t;
    EXPECT_TRUE(ref::same_bits(nonneg_weighted, nonneg_want)) << "t = " << t;
    // A row of weight 0 keeps each non-zero entry's bits (nonnegative: each
    // positive one).
    for (std::int64_t p = 0; p < n; p += 3) {
      if (v[p] != 0 && !std::isnan(v[p])) {
        EXPECT_TRUE(ref::same_bits(&weighted[p], &v[p], 1));
      }
      if (v[p] > 0) {
        EXPECT_TRUE(ref::same_bits(&nonneg_weighted[p], &v[p], 1));
      }
    }
  }
  std::vector<double> ones(v.size(), 1.0), a = v, b = v;
  ops::shrink_weighted_run(a.data(), ones.data(), n, 0.75);
  ops::shrink_run(b.data(), n, 0.75);
  EXPECT_TRUE(ref::same_bits(a, b));
}

// The Frank-Wolfe gap on hand-made columns, and along projected-gradient
// steps of a small problem: above the data term less its least value, and 0
// at the end.
TEST(Simplex, FrankWolfeGap) {
  const double vertex[] = {1, 0, 0}, atr1[] = {1, 3, 2};
  EXPECT_EQ(simplex::frank_wolfe_gap(vertex, atr1, nullptr, 0.0, 3), 2.0);
  const double half[] = {0.5, 0.5, 0}, atr2[] = {2, 2, 1};
  EXPECT_EQ(simplex::frank_wolfe_gap(half, atr2, nullptr, 0.0, 3), 0.0);

  const std::uint64_t M = 9, N = 5;
  std::mt19937 g(32);
  std::normal_distribution<double> normal;
  std::vector<double> A(M * N), y(M);
  for (double& a : A) a = normal(g);
  for (double& v : y) v = normal(g);
  double lip = 0;  // the squared Frobenius norm, above the Lipschitz constant
  for (double a : A) lip += a * a;
  const double mi = 1 / lip;
  // The data term and A'*r at x.
  auto data = [&](const std::vector<double>& x, std::vector<double>* atr) {
    std::vector<double> r(y);
    for (std::uint64_t n = 0; n < N; ++n)
      for (std::uint64_t m = 0; m < M; ++m) r[m] -= A[m + n * M] * x[n];
    double f = 0;
    for (double v : r) f += 0.5 * v * v;
    for (std::uint64_t n = 0; n < N; ++n) {
      (*atr)[n] = 0;
      for (std::uint64_t m = 0; m < M; ++m) (*atr)[n] += A[m + n * M] * r[m];
    }
    return f;
  };
  std::vector<double> x(N, 0.0), atr(N), scratch(N);
  x[0] = 1;
  std::vector<std::pair<double, double>> seen;  // (data term, gap) along the way
  for (int it = 0; it < 20000; ++it) {
    const double f = data(x, &atr);
    if (it % 50 == 0)
      seen.emplace_back(f, simplex::frank_wolfe_gap(x.data(), atr.data(), nullptr, 0.0, N));
    for (std::uint64_t n = 0; n < N; ++n) x[n] += mi * atr[n];
    simplex::project_column(x.data(), N, scratch.data());
  }
  const double f_least = data(x, &atr);
  EXPECT_LE(simplex::frank_wolfe_gap(x.data(), atr.data(), nullptr, 0.0, N), 1e-9);
  for (const auto& p : seen) EXPECT_LE(p.first - f_least, p.second + 1e-12);
}

TEST(Simplex, WeightedAbsSum) {
  const double v[] = {-3, 2, -0.5, 0, 7}, w[] = {1, 0, 2, 5, 0.5};
  EXPECT_EQ(ops::weighted_abs_sum(v, w, 5), (((3.0 + 0.0) + 1.0) + 0.0) + 3.5);
  EXPECT_EQ(ops::weighted_abs_sum(v, w, 0), 0.0);
}

}  // namespace
