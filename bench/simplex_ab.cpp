// The projection onto the simplex of two builds side by side in one
// process (bench/simplex_ab.sh): simplex_base::project_column, BASE_REV's,
// and simplex::project_column, the work tree's (with the column stepped from
// as its hint), on the solver's own columns (bench/simplex_columns.m), in
// alternating rounds; per batch of columns the median time of each, their
// ratio and how many entries differ in their bits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "simplex.h"

namespace simplex_base {
void project_column(double* col, std::uint64_t n, double* scratch);
}

namespace {

std::vector<double> load(const char* dir, const char* name, std::uint64_t N) {
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%s%llu.bin", dir, name, static_cast<unsigned long long>(N));
  std::vector<double> v;
  if (FILE* f = std::fopen(path, "rb")) {
    double d;
    while (std::fread(&d, sizeof d, 1, f) == 1) v.push_back(d);
    std::fclose(f);
  }
  return v;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : ".";
  const int batches = 4, rounds = 21;
  std::printf("| N | iterate | base | work tree | work/base | entries whose bits differ |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (std::uint64_t N : {12, 64}) {
    const std::vector<double> cols = load(dir, "cols", N), hints = load(dir, "hint", N);
    if (cols.empty() || cols.size() != hints.size()) {
      std::fprintf(stderr, "simplex_ab: no columns of %llu in %s\n",
                   static_cast<unsigned long long>(N), dir);
      return 2;
    }
    const std::uint64_t K = cols.size() / N / batches;
    std::vector<double> scratch(N);
    const int iterates[batches] = {1, 3, 10, 30};
    for (int b = 0; b < batches; ++b) {
      const double* src = cols.data() + b * K * N;
      const double* hint = hints.data() + b * K * N;
      std::vector<double> t_base, t_work, ratio;
      std::vector<double> x_base, x_work;
      for (int round = 0; round < rounds; ++round) {
        double t[2];
        for (int i = 0; i < 2; ++i) {
          const int which = i ^ (round & 1);  // 0 base, 1 work tree
          std::vector<double> x(src, src + K * N);
          const auto t0 = std::chrono::steady_clock::now();
          for (std::uint64_t k = 0; k < K; ++k) {
            if (which == 0)
              simplex_base::project_column(x.data() + k * N, N, scratch.data());
            else
              simplex::project_column(x.data() + k * N, N, scratch.data(), hint + k * N);
          }
          t[which] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          (which == 0 ? x_base : x_work) = x;
        }
        t_base.push_back(t[0] / K * 1e9);
        t_work.push_back(t[1] / K * 1e9);
        ratio.push_back(t[1] / t[0]);
      }
      std::uint64_t differ = 0;
      for (std::uint64_t i = 0; i < x_base.size(); ++i)
        differ += std::memcmp(&x_base[i], &x_work[i], sizeof(double)) != 0;
      std::printf("| %llu | %d | %.1f ns | %.1f ns | %.3f | %llu of %zu |\n",
                  static_cast<unsigned long long>(N), iterates[b], median(t_base),
                  median(t_work), median(ratio), static_cast<unsigned long long>(differ),
                  x_base.size());
    }
  }
  return 0;
}
