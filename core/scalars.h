// Scalar helpers shared by the operators, the keep-m selection and the
// gateway: the count taken from a double, the comparator and the sign.
#ifndef OVRA_CORE_SCALARS_H
#define OVRA_CORE_SCALARS_H

#include <cstdint>

// A count taken from a double: truncated toward zero; NaN, an infinity or a
// value whose truncation leaves the signed 32-bit range gives INT32_MIN.
std::int32_t truncate_count(double v);

// -1 when a < b, 0 when a == b, 1 otherwise (NaN on either side included).
int compare(double a, double b);

// 1 for positive, -1 for negative, 0 for either zero and NaN.
int sign(double v);

#endif
