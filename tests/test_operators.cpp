// Shrinkage operators, the comparator and the index sort, to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ovracore.h"
#include "reference.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const double NZ = -0.0;

TEST(Operators, CompareAndSign) {
  struct Case { double a, b; int want; };
  const std::vector<Case> cmp = {
      {1, 2, -1},      {2, 1, 1},      {1, 1, 0},     {0.0, NZ, 0},   {NZ, 0.0, 0},
      {NaN, 1, 1},     {1, NaN, 1},    {NaN, NaN, 1}, {-Inf, Inf, -1}, {Inf, Inf, 0},
      {-NaN, -Inf, 1}, {-Inf, NaN, 1}, {NZ, 4.9e-324, -1},
  };
  for (const Case& c : cmp)
    EXPECT_EQ(compare(c.a, c.b), c.want) << ref::show(c.a) << " vs " << ref::show(c.b);

  struct SCase { double v; int want; };
  const std::vector<SCase> sg = {
      {1, 1},    {-1, -1},   {0.0, 0},          {NZ, 0},           {NaN, 0}, {-NaN, 0},
      {Inf, 1},  {-Inf, -1}, {4.9e-324, 1},     {-4.9e-324, -1},
  };
  for (const SCase& c : sg) EXPECT_EQ(sign(c.v), c.want) << ref::show(c.v);
}

TEST(Operators, SoftThreshold) {
  struct Case { std::vector<double> in; double t; std::vector<double> want; };
  const std::vector<Case> cases = {
      {{-3, -1, -0.5, NZ, 0.5, 3}, 1, {-2, NZ, NZ, 0.0, 0.0, 2}},
      // A NaN entry becomes +0.0; infinities stay for a finite t.
      {{NaN, -NaN, Inf, -Inf, 2.5}, 1, {0.0, 0.0, Inf, -Inf, 1.5}},
      // A NaN t leaves zeros that carry the entry's sign.
      {{-3, 3, NZ, 0.0, NaN, -Inf}, NaN, {NZ, 0.0, 0.0, 0.0, 0.0, NZ}},
      // A negative t grows every non-zero magnitude; zeros become +0.0.
      {{-2, 2, NZ, 0.0, NaN}, -1, {-3, 3, 0.0, 0.0, 0.0}},
      {{NZ, 1, -1, 1e-300}, 0, {0.0, 1, -1, 1e-300}},
      // Infinite t: everything within it.
      {{-1e300, 1e300, -Inf, Inf}, Inf, {NZ, 0.0, NZ, 0.0}},
  };
  for (const Case& c : cases) {
    const std::uint64_t n = c.in.size();
    // As one column and as one row: an entrywise rule.
    for (const auto& shape : {std::make_pair(n, std::uint64_t(1)), std::make_pair(std::uint64_t(1), n)}) {
      std::vector<double> v = c.in;
      soft_threshold(v.data(), shape.first, shape.second, c.t);
      EXPECT_TRUE(ref::same_bits(v, c.want)) << "t = " << c.t << ", shape " << shape.first << "x" << shape.second;
    }
  }
  // A 3x2 array is visited whole.
  std::vector<double> v = {5, -5, 0.5, NZ, -0.25, 2};
  soft_threshold(v.data(), 3, 2, 0.5);
  EXPECT_TRUE(ref::same_bits(v, {4.5, -4.5, 0.0, 0.0, NZ, 1.5}));
}

TEST(Operators, HardThreshold) {
  struct Case {
    std::uint64_t rows, cols;
    std::vector<double> in, lambda2;
    double factor;
    std::vector<double> want;
  };
  const std::vector<double> col = {0.5, -1, 1, -2, NaN, 3, NZ};
  const std::vector<Case> cases = {
      // Threshold 2: a magnitude equal to it survives; -0.0 becomes +0.0.
      {7, 1, col, {2}, 2, {0.0, 0.0, 0.0, -2, NaN, 3, 0.0}},
      // Zero, negative and NaN weights leave the column alone.
      {7, 1, col, {0}, 2, col},
      {7, 1, col, {-1}, 2, col},
      {7, 1, col, {NaN}, 2, col},
      {7, 1, col, {-NaN}, 2, col},
      {7, 1, col, {2}, 0, col},
      {7, 1, col, {2}, NaN, col},
      // A negative factor with a negative weight gives a positive product.
      {7, 1, col, {-2}, -2, {0.0, 0.0, 0.0, -2, NaN, 3, 0.0}},
      // Infinite threshold: every finite entry goes, infinities and NaN stay.
      {5, 1, {1e300, Inf, -Inf, NaN, NZ}, {Inf}, 2, {0.0, Inf, -Inf, NaN, 0.0}},
      // One weight per column: thresholds 1 and 4.
      {3, 2, {NZ, 0.99, -1, 3.9, -4, Inf}, {0.5, 8}, 2, {0.0, 0.0, -1, 0.0, -4, Inf}},
      {2, 3, {1, 2, 1, 2, 1, 2}, {NaN, 2, 0.5}, 1, {1, 2, 0.0, 2, 1, 2}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<double> v = c.in;
    hard_threshold(v.data(), c.rows, c.cols, c.lambda2.data(), c.factor);
    EXPECT_TRUE(ref::same_bits(v, c.want)) << "case " << i;
  }
}

TEST(Operators, HardThresholdGlobal) {
  struct Case { std::uint64_t rows, cols; std::vector<double> in; double thr; std::vector<double> want; };
  const std::vector<double> v6 = {-2, 1.9, NZ, NaN, 3, -Inf};
  const std::vector<Case> cases = {
      {6, 1, v6, 2, {-2, 0.0, 0.0, NaN, 3, -Inf}},
      {2, 3, v6, 2, {-2, 0.0, 0.0, NaN, 3, -Inf}},
      {3, 2, v6, Inf, {0.0, 0.0, 0.0, NaN, 0.0, -Inf}},
      // No square root and no factor: thr 4 is taken as it is.
      {3, 2, v6, 4, {0.0, 0.0, 0.0, NaN, 0.0, -Inf}},
      {6, 1, v6, 0, v6},
      {6, 1, v6, -1, v6},
      {6, 1, v6, NaN, v6},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<double> v = c.in;
    hard_threshold_global(v.data(), c.rows, c.cols, c.thr);
    EXPECT_TRUE(ref::same_bits(v, c.want)) << "case " << i;
  }
}

// Empty arrays: nothing changes, and with no columns the weights are not read.
TEST(Operators, EmptyArrays) {
  const std::vector<double> sentinel = {7, -7, NaN};
  const std::vector<double> weights = {0, 0, 0};
  struct Shape { std::uint64_t rows, cols; };
  for (const Shape s : {Shape{0, 3}, Shape{3, 0}, Shape{0, 0}}) {
    const double* l2 = s.cols == 0 ? nullptr : weights.data();
    std::vector<double> v = sentinel;
    soft_threshold(v.data(), s.rows, s.cols, 100);
    hard_threshold(v.data(), s.rows, s.cols, l2, 1e300);
    hard_threshold_global(v.data(), s.rows, s.cols, Inf);
    hard_threshold_mterm(v.data(), s.rows, s.cols, l2);
    EXPECT_TRUE(ref::same_bits(v, sentinel)) << s.rows << "x" << s.cols;
  }
}

TEST(Operators, SortExamples) {
  struct Case {
    std::vector<double> in, values;
    std::vector<std::int32_t> index;
  };
  const std::vector<Case> cases = {
      {{2, -2, 1, 2, -1}, {2, -2, 2, 1, -1}, {0, 1, 3, 2, 4}},
      {{3, -1, 4, 1, -5, 9, 2, 6}, {9, 6, -5, 4, 3, 2, -1, 1}, {5, 7, 4, 2, 0, 6, 1, 3}},
      // The NaN holds its place and nothing moves past it.
      {{1, 2, NaN, 3, 4}, {2, 1, NaN, 4, 3}, {1, 0, 2, 4, 3}},
      {{NZ, 0.0, NZ}, {NZ, 0.0, NZ}, {0, 1, 2}},
      {{5}, {5}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<double> v = c.in;
    std::vector<std::int32_t> idx(v.size() + 1, -99);
    qsort_my(v.data(), idx.data(), v.size(), compare);
    EXPECT_TRUE(ref::same_bits(v, c.values));
    EXPECT_EQ(std::vector<std::int32_t>(idx.begin(), idx.end() - 1), c.index);
    EXPECT_EQ(idx.back(), -99) << "written past n";
  }
  // n = 0 writes nothing.
  double v0 = 3;
  std::int32_t i0 = -99;
  qsort_my(&v0, &i0, 0, compare);
  EXPECT_EQ(v0, 3);
  EXPECT_EQ(i0, -99);
}

// Values drawn from a small set, so that ties, signed zeros, NaN and
// infinities are common.
std::vector<double> tie_values(std::mt19937& rng, std::size_t n, int nan_per_mille) {
  static const double pool[] = {0.0, NZ, 1, -1, 2, -2, 3, -3, Inf, -Inf};
  std::uniform_int_distribution<int> pick(0, 9), mille(0, 999);
  std::vector<double> v(n);
  for (double& x : v) {
    const int r = mille(rng);
    if (r < nan_per_mille)
      x = r % 2 ? NaN : -NaN;
    else
      x = pool[pick(rng)];
  }
  return v;
}

std::vector<double> spread_values(std::mt19937& rng, std::size_t n) {
  return ref::uniform_values(rng, n, -10, 10);
}

// The sort agrees with the literal insertion sort, values and index alike.
TEST(Operators, SortMatchesLiteralProcedure) {
  std::mt19937 rng(20240521);
  auto check = [](const std::vector<double>& in) {
    std::vector<double> got = in, want = in;
    std::vector<std::int32_t> gi(in.size()), wi(in.size());
    qsort_my(got.data(), gi.data(), in.size(), compare);
    ref::qsort_literal(want.data(), wi.data(), in.size());
    return ref::same_bits(got, want) && gi == wi;
  };
  for (std::size_t n = 0; n <= 40; ++n)
    for (int nan_rate : {0, 30, 150, 500})
      for (int trial = 0; trial < 60; ++trial) {
        const std::vector<double> in = tie_values(rng, n, nan_rate);
        ASSERT_TRUE(check(in)) << "n = " << n << ", NaN rate " << nan_rate << ", trial " << trial;
      }
  // Longer runs, with and without ties.
  for (std::size_t n : {64, 100, 257, 600})
    for (int trial = 0; trial < 6; ++trial) {
      ASSERT_TRUE(check(tie_values(rng, n, trial % 3 == 0 ? 0 : 10))) << "n = " << n;
      ASSERT_TRUE(check(spread_values(rng, n))) << "n = " << n;
    }
  // Sorted, reversed and constant input.
  std::vector<double> up(50), down(50), flat(50, -1.5);
  for (int i = 0; i < 50; ++i) up[i] = i, down[i] = 50 - i;
  EXPECT_TRUE(check(up));
  EXPECT_TRUE(check(down));
  EXPECT_TRUE(check(flat));
}

TEST(Operators, MtermExamples) {
  struct Case { std::vector<double> in; double count; std::vector<double> want; };
  const std::vector<double> col = {0.5, -3, 2, -2, 1};
  const std::vector<Case> cases = {
      {col, 2, {0.0, -3, 2, 0.0, 0.0}},
      {col, 2.9, {0.0, -3, 2, 0.0, 0.0}},
      {col, 4, {0.0, -3, 2, -2, 1}},
      {col, 1, {0.0, -3, 0.0, 0.0, 0.0}},
      {col, 0, {0.0, 0.0, 0.0, 0.0, 0.0}},
      {col, 0.9, {0.0, 0.0, 0.0, 0.0, 0.0}},
      {col, -0.5, {0.0, 0.0, 0.0, 0.0, 0.0}},
      {col, NZ, {0.0, 0.0, 0.0, 0.0, 0.0}},
      {col, 5, col},
      {col, 7, col},
      {col, -1, col},
      {col, 1e10, col},
      {col, Inf, col},
      {col, -Inf, col},
      {col, NaN, col},
      {col, 2147483648.0, col},
      {col, -2147483649.0, col},
      // A NaN keeps its place: 3 cannot pass it.
      {{1, NaN, 3}, 1, {1, 0.0, 0.0}},
      {{1, NaN, 3}, 2, {1, NaN, 0.0}},
      // Kept negative zeros keep their sign; cleared ones become +0.0.
      {{NZ, 1, NZ}, 2, {NZ, 1, 0.0}},
      {{NZ, 1, NZ}, 1, {0.0, 1, 0.0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<double> v = c.in;
    hard_threshold_mterm(v.data(), v.size(), 1, &c.count);
    EXPECT_TRUE(ref::same_bits(v, c.want)) << "case " << i << ", count " << ref::show(c.count);
  }
  // Each column under its own count.
  std::vector<double> m = {0.5, -3, 2, -2, 1, /**/ 4, 3, 2, 1, 0, /**/ -1, 1, -1, 1, -1};
  const double counts[] = {3, 0, 2};
  hard_threshold_mterm(m.data(), 5, 3, counts);
  EXPECT_TRUE(ref::same_bits(m, {0.0, -3, 2, -2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1, 1, 0.0, 0.0, 0.0}));
}

// The rule agrees with the literal one (copy, insertion sort, cut) on random
// columns and on every kind of count.
TEST(Operators, MtermMatchesLiteralRule) {
  std::mt19937 rng(77);
  auto counts_for = [](std::uint64_t rows) {
    const double r = static_cast<double>(rows);
    return std::vector<double>{-1, -0.5, 0, 0.9, 1, 2.9, r - 1, r - 0.5, r, r + 1, 1e10,
                               -1e10, Inf, -Inf, NaN, 2147483647.0, -2147483648.0};
  };
  for (std::uint64_t rows : {0, 1, 2, 3, 5, 8, 13, 40, 129}) {
    const std::vector<double> counts = counts_for(rows);
    for (std::uint64_t cols : {1, 4}) {
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> v = trial % 4 == 3 ? spread_values(rng, rows * cols)
                                               : tie_values(rng, rows * cols, trial % 2 ? 0 : 60);
        std::vector<double> l2(cols);
        for (double& l : l2)
          l = counts[std::uniform_int_distribution<std::size_t>(0, counts.size() - 1)(rng)];
        std::vector<double> want = v;
        ref::mterm_literal(want.data(), rows, cols, l2.data());
        hard_threshold_mterm(v.data(), rows, cols, l2.data());
        ASSERT_TRUE(ref::same_bits(v, want)) << rows << "x" << cols << ", trial " << trial;
      }
    }
  }
}

// Long columns, where the cut is found from a sample of the column: the kept
// set still matches the literal rule. Among the data, columns built so that
// the sample misleads (the large magnitudes all lie between the sampled
// rows), columns of few distinct magnitudes, mostly zero columns, and runs
// split by a NaN.
TEST(Operators, MtermLongColumnsMatchLiteralRule) {
  std::mt19937 rng(913);
  struct Kind { const char* name; std::vector<double> (*make)(std::mt19937&, std::size_t); };
  const std::vector<Kind> kinds = {
      {"spread", [](std::mt19937& g, std::size_t n) { return spread_values(g, n); }},
      {"ties", [](std::mt19937& g, std::size_t n) { return tie_values(g, n, 0); }},
      {"ties and NaN", [](std::mt19937& g, std::size_t n) { return tie_values(g, n, 2); }},
      {"mostly zero",
       [](std::mt19937& g, std::size_t n) {
         std::vector<double> v = spread_values(g, n);
         for (std::size_t i = 0; i < n; ++i)
           if (i % 7 != 3) v[i] = i % 2 ? 0.0 : NZ;
         return v;
       }},
      {"off the sample",
       [](std::mt19937& g, std::size_t n) {
         std::vector<double> v = spread_values(g, n);
         for (std::size_t i = 0; i < n; ++i) v[i] = i % 16 == 0 ? 1e-3 * v[i] : 1e3 + v[i];
         return v;
       }},
      {"one NaN",
       [](std::mt19937& g, std::size_t n) {
         std::vector<double> v = spread_values(g, n);
         v[n / 3] = NaN;
         return v;
       }},
  };
  for (std::uint64_t rows : {512, 777, 1024, 2500}) {
    const double r = static_cast<double>(rows);
    const std::vector<double> counts = {1, 2, 7, std::floor(r / 100), std::floor(r / 3),
                                        std::floor(r / 2), r - 9, r - 2, r - 1};
    for (const Kind& kind : kinds) {
      std::vector<double> v = kind.make(rng, rows * counts.size());
      std::vector<double> want = v;
      ref::mterm_literal(want.data(), rows, counts.size(), counts.data());
      hard_threshold_mterm(v.data(), rows, counts.size(), counts.data());
      for (std::size_t k = 0; k < counts.size(); ++k)
        ASSERT_TRUE(ref::same_bits(&v[k * rows], &want[k * rows], rows))
            << kind.name << ", " << rows << " rows, count " << counts[k];
    }
  }
}

TEST(Operators, MtermGlobal) {
  struct Case { std::vector<double> in; double m; std::vector<double> want; };
  const std::vector<double> v = {0.5, -3, 2, -2, 1, NZ};
  const std::vector<double> zeros(6, 0.0);
  const std::vector<Case> cases = {
      {v, 2, {0.0, -3, 2, 0.0, 0.0, 0.0}},
      {v, 5, {0.5, -3, 2, -2, 1, 0.0}},
      {v, 6, v},
      {v, 1e9, v},
      {v, 0, zeros},
      {v, 0.5, zeros},
      // Counts that truncate below zero, or are not numbers, change nothing.
      {v, -1, v},
      {v, -7.5, v},
      {v, NaN, v},
      {v, -Inf, v},
      {v, Inf, v},
      {{1, NaN, 3}, 1, {1, 0.0, 0.0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<double> got = cases[i].in;
    hard_threshold_mterm_global(got.data(), static_cast<std::int32_t>(got.size()), cases[i].m);
    EXPECT_TRUE(ref::same_bits(got, cases[i].want)) << "case " << i << ", m " << ref::show(cases[i].m);
  }
  // n = 0 touches nothing.
  double one = 4;
  hard_threshold_mterm_global(&one, 0, 0);
  EXPECT_EQ(one, 4);

  std::mt19937 rng(5);
  for (std::size_t n : {1, 2, 7, 30, 200})
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<double> got = tie_values(rng, n, trial % 2 ? 0 : 50);
      const double m = std::uniform_real_distribution<double>(-2, static_cast<double>(n) + 2)(rng);
      std::vector<double> want = got;
      ref::mterm_global_literal(want.data(), static_cast<std::int32_t>(n), m);
      hard_threshold_mterm_global(got.data(), static_cast<std::int32_t>(n), m);
      ASSERT_TRUE(ref::same_bits(got, want)) << "n = " << n << ", m = " << m;
    }
}

}  // namespace
