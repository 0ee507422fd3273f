// Random test data shared by the unit tests and the plug-in harnesses.
#ifndef OVRA_TESTS_RANDOM_DATA_H
#define OVRA_TESTS_RANDOM_DATA_H

#include <cstddef>
#include <random>
#include <vector>

namespace ref {

// n values drawn uniformly from [lo, hi).
inline std::vector<double> uniform_values(std::mt19937& rng, std::size_t n,
                                          double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// n standard normal values from a generator seeded with seed.
inline std::vector<double> normal_values(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  for (double& x : v) x = normal(g);
  return v;
}

}  // namespace ref

#endif
