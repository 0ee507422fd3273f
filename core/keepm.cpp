// The keep-m-largest selection of a column: the cut searched for within a
// bracket (around the column's last cut, or from a sample), else over all
// magnitudes, and the runs between NaN entries ordered on their own.
#include "keepm.h"
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blas.h"
#include "scalars.h"

namespace keepm {

using tuning::kSmallKeep;

namespace {

typedef std::uint64_t u64;
typedef std::int64_t i64;

// Position of the first NaN in v[s..n), or n.
i64 next_nan(const double* v, i64 s, i64 n) {
  for (; s + 8 <= n; s += 8) {
    bool any = false;
    for (int l = 0; l < 8; ++l) any |= v[s + l] != v[s + l];
    if (any) break;
  }
  while (s < n && !std::isnan(v[s])) ++s;
  return s;
}

// The cut of a run: the keep-th largest magnitude; above and ties receive how
// many magnitudes lie strictly above it and how many equal it. By selection
// over all magnitudes. False, with nothing found, when the run holds a NaN.
bool full_cut(const double* v, i64 len, i64 keep, double* work, double* cut,
              i64* above, i64* ties) {
  blas::copy(static_cast<u64>(len), v, work);
  bool nan = false;
  for (i64 p = 0; p < len; ++p) {
    work[p] = std::fabs(work[p]);
    nan |= work[p] != work[p];
  }
  if (nan) return false;
  std::nth_element(work, work + keep - 1, work + len, std::greater<double>());
  *cut = work[keep - 1];
  i64 over = 0, equal = 0;
  for (i64 p = 0; p < len; ++p) {
    over += work[p] > *cut;
    equal += work[p] == *cut;
  }
  *above = over;
  *ties = equal;
  return true;
}

// Appends to work[n..] the magnitudes of v[0..count) that lie in [lo, hi];
// returns the new n.
i64 gather(const double* v, i64 count, double lo, double hi, double* work, i64 n) {
  for (i64 p = 0; p < count; ++p) {
    const double m = std::fabs(v[p]);
    work[n] = m;
    n += (m >= lo) & (m <= hi);
  }
  return n;
}

// Outcome of a search for the cut within a bracket.
enum class Search { found, missed, nan };

// The cut of a run, searched for between lo and hi: one pass counts the
// magnitudes above hi and gathers those in [lo, hi], and a selection among
// those finds it. Missed when the cut lies outside the bracket; nan when the
// run holds a NaN. above and ties as full_cut.
Search bracket_cut(const double* v, i64 len, i64 keep, double lo, double hi,
                   double* work, double* cut, i64* above, i64* ties) {
  // A block of sixteen at a time; of a block that holds magnitudes inside,
  // only those are gathered, one bit of the block's mask each.
  i64 n = 0, p = 0, over = 0;
  bool nan = false;
#if defined(__SSE2__)
  const __m128d lo2 = _mm_set1_pd(lo), hi2 = _mm_set1_pd(hi);
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128i over2 = _mm_setzero_si128();
  __m128d nan2 = _mm_setzero_pd();
  for (; p + 16 <= len; p += 16) {
    unsigned bits = 0;
    for (int l = 0; l < 16; l += 2) {
      const __m128d m = _mm_andnot_pd(sign, _mm_loadu_pd(v + p + l));
      const __m128d above_hi = _mm_cmpgt_pd(m, hi2);
      over2 = _mm_sub_epi64(over2, _mm_castpd_si128(above_hi));
      const __m128d inside = _mm_andnot_pd(above_hi, _mm_cmpge_pd(m, lo2));
      bits |= static_cast<unsigned>(_mm_movemask_pd(inside)) << l;
      nan2 = _mm_or_pd(nan2, _mm_cmpunord_pd(m, m));
    }
    for (; bits; bits &= bits - 1) work[n++] = std::fabs(v[p + __builtin_ctz(bits)]);
  }
  std::int64_t counts[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), over2);
  over = counts[0] + counts[1];
  nan = _mm_movemask_pd(nan2) != 0;
#endif
  for (i64 t = p; t < len; ++t) {
    const double m = std::fabs(v[t]);
    over += m > hi;
    nan |= m != m;
  }
  if (nan) return Search::nan;
  n = gather(v + p, len - p, lo, hi, work, n);
  if (!(over < keep && keep <= over + n)) return Search::missed;
  const i64 r = keep - over;
  std::nth_element(work, work + r - 1, work + n, std::greater<double>());
  *cut = work[r - 1];
  i64 equal = 0;
  for (i64 i = 0; i < n; ++i) {
    over += work[i] > *cut;
    equal += work[i] == *cut;
  }
  *above = over;
  *ties = equal;
  return Search::found;
}

// The cut of a run, bracketed by two order statistics of an evenly spaced
// sample of its magnitudes, a few deviations either side of the cut's place.
Search sampled_cut(const double* v, i64 len, i64 keep, double* work,
                   double* sample, i64 samples, double* cut, i64* above,
                   i64* ties) {
  const i64 stride = len / samples;
  for (i64 i = 0; i < samples; ++i) sample[i] = std::fabs(v[i * stride]);
  const i64 q = keep * samples / len;
  const i64 d = 4 + static_cast<i64>(
      3.0 * std::sqrt(static_cast<double>(q) * static_cast<double>(samples - q) /
                      static_cast<double>(samples)));
  const i64 lo_place = q - d, hi_place = q + d;
  double hi = HUGE_VAL, lo = 0.0;
  const std::greater<double> larger;
  if (hi_place < samples) {
    std::nth_element(sample, sample + hi_place, sample + samples, larger);
    lo = sample[hi_place];
  }
  if (lo_place >= 0) {
    std::nth_element(sample, sample + lo_place, sample + std::min(hi_place, samples), larger);
    hi = sample[lo_place];
  }
  return bracket_cut(v, len, keep, lo, hi, work, cut, above, ties);
}


// The cut of a run for keep <= kSmallKeep: the keep largest magnitudes
// carried in descending order while the run is read once, a new one put in
// its place only when it beats the least of them. above and ties as full_cut;
// nan when the run holds a NaN.
Search small_cut(const double* v, i64 len, i64 keep, double* cut, i64* above, i64* ties) {
  double top[kSmallKeep];
  bool nan = false;
  // Puts magnitude m among the first n of top, which hold n in order.
  auto place = [&top](double m, i64 n) {
    i64 i = n;
    for (; i > 0 && top[i - 1] < m; --i) top[i] = top[i - 1];
    top[i] = m;
  };
  for (i64 p = 0; p < keep; ++p) {
    const double m = std::fabs(v[p]);
    nan |= m != m;
    place(m, p);
  }
  double least = top[keep - 1];
  // A magnitude that beats the least kept takes its place.
  auto offer = [&](double m) {
    if (m > least) {
      place(m, keep - 1);
      least = top[keep - 1];
    }
  };
  i64 p = keep;
  // Eight at a time: a group none of whose magnitudes beats the least kept
  // is passed over on one test.
  for (; p + 8 <= len; p += 8) {
    double most = 0.0;
    bool group_nan = false;
    for (int l = 0; l < 8; ++l) {
      const double m = std::fabs(v[p + l]);
      most = m > most ? m : most;
      group_nan |= m != m;
    }
    nan |= group_nan;
    if (!(most > least)) continue;
    for (int l = 0; l < 8; ++l) offer(std::fabs(v[p + l]));
  }
  for (; p < len; ++p) {
    const double m = std::fabs(v[p]);
    nan |= m != m;
    offer(m);
  }
  if (nan) return Search::nan;
  *cut = least;
  i64 over = 0, equal = 0;
  for (i64 i = 0; i < keep; ++i) over += top[i] > least;
  for (i64 i = 0; i < len; ++i) equal += std::fabs(v[i]) == least;
  *above = over;
  *ties = equal;
  return Search::found;
}

// Keeps the keep largest magnitudes of a run of len entries (0 < keep < len)
// and clears the others to +0.0; of equal magnitudes at the cut the ones in
// lower rows stay. The cut is searched for first around the hint's, when
// there is one; then, for a small count, in one pass; else from a sample,
// and at last over all magnitudes; the hint then learns the new cut.
// work holds len doubles, sample len / 2.
// False, with the run unchanged, when it holds a NaN.
bool keep_top(double* v, i64 len, i64 keep, double* work, double* sample, Hint* hint) {
  double cut = 0.0;
  i64 above = 0, equal = 0;
  Search found = Search::missed;
  if (hint && hint->cut > 0.0)
    found = bracket_cut(v, len, keep, hint->cut / (1.0 + hint->width),
                        hint->cut * (1.0 + hint->width), work, &cut, &above, &equal);
  if (found == Search::missed && keep <= kSmallKeep)
    found = small_cut(v, len, keep, &cut, &above, &equal);
  if (found == Search::missed && len >= 512)
    found = sampled_cut(v, len, keep, work, sample, std::min<i64>(len / 16, 1024), &cut,
                        &above, &equal);
  if (found == Search::nan) return false;
  if (found == Search::missed && !full_cut(v, len, keep, work, &cut, &above, &equal))
    return false;
  if (hint) {
    // The next bracket spans twice this change of the cut, at least 2^-20.
    const double change = hint->cut > 0.0 ? std::fabs(cut - hint->cut) / hint->cut : 1.0;
    hint->width = std::min(1.0, std::max(2.0 * change, 0x1p-20));
    hint->cut = cut > 0.0 && cut < HUGE_VAL ? cut : 0.0;
  }
  clear_below(v, len, cut);
  // Equal magnitudes beyond those kept are cleared from the highest rows up.
  // Nothing lies below a zero cut, so every zero met here is an original one.
  for (i64 p = len - 1; equal > keep - above; --p)
    if (std::fabs(v[p]) == cut) {
      v[p] = 0.0;
      --equal;
    }
  return true;
}

// Keeps the m largest magnitudes of a column that holds a NaN (0 < m < rows)
// as the sorted order would: NaN entries hold their places and split the
// column into runs ordered on their own. work and sample as keep_top.
void keep_largest_split(double* col, i64 rows, i64 m, double* work, double* sample) {
  i64 s = 0;
  while (s < m) {
    if (std::isnan(col[s])) {
      ++s;
      continue;
    }
    const i64 t = next_nan(col, s, rows);
    if (t > m) {
      // This run straddles the cut: keep its m - s largest.
      keep_top(col + s, t - s, m - s, work, sample, nullptr);
      s = t;
      break;
    }
    s = t;
  }
  for (i64 p = s; p < rows; ++p) col[p] = 0.0;
}

}  // namespace

void clear_below(double* v, i64 n, double thr) {
  for (i64 p = 0; p < n; ++p) v[p] = thr > std::fabs(v[p]) ? 0.0 : v[p];
}

void keep_largest_column(double* col, u64 rows, double count, double* scratch, Hint* hint) {
  const std::int32_t m = truncate_count(count);
  if (!(static_cast<u64>(static_cast<i64>(m)) < rows)) return;
  if (m == 0) {
    for (u64 p = 0; p < rows; ++p) col[p] = 0.0;
    return;
  }
  const i64 len = static_cast<i64>(rows);
  if (!keep_top(col, len, m, scratch, scratch + rows, hint))
    keep_largest_split(col, len, m, scratch, scratch + rows);
}

u64 keep_scratch_bytes(u64 rows) {
  return rows * (sizeof(double) + sizeof(std::int32_t));
}

}  // namespace keepm
