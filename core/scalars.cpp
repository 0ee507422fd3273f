// The count taken from a double, the comparator and the sign.
#include "scalars.h"

std::int32_t truncate_count(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

int compare(double a, double b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

int sign(double v) {
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  return 0;
}
