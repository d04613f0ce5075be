// 32-bit multiply-then-divide with a 64-bit intermediate, rounded to the nearest integer with
// halves away from zero: the rule the decoder's frame counts and fade levels are defined by.
#pragma once

#include <cstdint>
#include <limits>

// A zero divisor gives -1. A result beyond 32 bits saturates at the nearer end of the range,
// so an absurd length counts as "very long" instead of wrapping into a negative frame count.
constexpr int32_t mul_div(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = int64_t(number) * numerator;
  int64_t quotient = product / denominator;
  const int64_t remainder = product % denominator;
  const int64_t twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  const int64_t divisor = denominator < 0 ? -int64_t(denominator) : int64_t(denominator);
  if (twice >= divisor) quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
  if (quotient > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (quotient < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(quotient);
}
