// The gear ratio as a 48-bit fixed-point number: the listed points, both
// bounds, and a comparison over many random doubles with an exact integer
// reference.
#include "motion/ratio.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

namespace qeltest {
namespace {

using qel::motion::RatioToFixed;

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMaxRatioBits = 0x40DFFFFFFFFFFFC9;       // 32767.9999999998
constexpr std::uint64_t kMinRatioMagnitude = 0x40E0000000000000;  // 32768.0
constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000;

// The reference works on the bits of the double alone: the range test
// compares magnitudes as integers (their order is the order of the values),
// and the conversion shifts the integer mantissa, rounding toward zero.
std::optional<std::int64_t> Reference(double ratio) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(ratio);
  const bool negative = (bits & kSignBit) != 0;
  const std::uint64_t magnitude = bits & ~kSignBit;
  if (magnitude > kInfinityBits) return std::nullopt;  // not a number
  if (magnitude > (negative ? kMinRatioMagnitude : kMaxRatioBits)) return std::nullopt;
  const int biased = static_cast<int>(magnitude >> 52);
  const std::uint64_t fraction = magnitude & ((std::uint64_t{1} << 52) - 1);
  // |ratio| = mantissa x 2^exponent, exactly.
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int exponent = (biased == 0 ? 1 : biased) - 1075;
  // x 2^32; within the range the shift is always to the right.
  const int right = -(exponent + 32);
  EXPECT_GT(right, 0);
  const std::uint64_t q = right >= 64 ? 0 : mantissa >> right;
  const auto v = static_cast<std::int64_t>(q);
  return negative ? -v : v;
}

std::optional<std::int64_t> Convert(double ratio) {
  std::int64_t fixed = 0x5A5A5A5A;  // must stay untouched on refusal
  if (!RatioToFixed(ratio, &fixed)) {
    EXPECT_EQ(fixed, 0x5A5A5A5A) << ratio;
    return std::nullopt;
  }
  return fixed;
}

std::uint64_t Low48(std::int64_t v) { return static_cast<std::uint64_t>(v) & 0xFFFFFFFFFFFF; }

TEST(Ratio, ListedPointsAndBounds) {
  const double max = std::bit_cast<double>(kMaxRatioBits);
  ASSERT_EQ(max, 32767.9999999998);
  struct {
    double ratio;
    std::optional<std::uint64_t> wire;  // low 48 bits; nullopt: refused
  } const cases[] = {
      {1.5, 0x000180000000},
      {-1.5, 0xFFFE80000000},
      {0.1, 0x000019999999},   // truncated, not rounded up
      {-0.1, 0xFFFFE6666667},  // toward zero
      {max, 0x7FFFFFFFFFFF},
      {-32768.0, 0x800000000000},
      {0.0, 0},
      {-0.0, 0},
      {std::numeric_limits<double>::denorm_min(), 0},
      {-std::numeric_limits<double>::denorm_min(), 0},
      {std::ldexp(1.0, -32), 1},
      {-std::ldexp(1.0, -32), 0xFFFFFFFFFFFF},
      {std::nextafter(max, 0.0), 0x7FFFFFFFFFFF},
      {std::nextafter(-32768.0, 0.0), 0x800000000001},  // 1/64 short of the bound: toward zero
      {std::nextafter(max, 1e9), std::nullopt},
      {32768.0, std::nullopt},
      {std::nextafter(-32768.0, -1e9), std::nullopt},
      {-32768.0001, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {-std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::signaling_NaN(), std::nullopt},
      {std::numeric_limits<double>::max(), std::nullopt},
      {std::numeric_limits<double>::lowest(), std::nullopt},
  };
  for (const auto &c : cases) {
    const std::optional<std::int64_t> got = Convert(c.ratio);
    ASSERT_EQ(got.has_value(), c.wire.has_value()) << c.ratio;
    if (got) {
      EXPECT_EQ(Low48(*got), *c.wire) << c.ratio;
    }
  }
}

// Doubles of every kind: anywhere, around the range, at every scale inside
// it, and a few steps away from either bound.
TEST(Ratio, MatchesExactReferenceOverRandomDoubles) {
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> around(-40000.0, 40000.0);
  std::uniform_int_distribution<int> scale(-1100, 15);
  std::uniform_int_distribution<int> step(-64, 64);
  const double bounds[] = {std::bit_cast<double>(kMaxRatioBits), -32768.0};

  int accepted = 0;
  int refused = 0;
  constexpr int kRounds = 200000;
  for (int i = 0; i < kRounds; ++i) {
    double samples[4];
    samples[0] = std::bit_cast<double>(rng());
    samples[1] = around(rng);
    const double unit = 1.0 + static_cast<double>(rng() >> 12) * 0x1p-52;  // [1, 2)
    samples[2] = std::ldexp((rng() & 1) ? -unit : unit, scale(rng));
    double near = bounds[i & 1];
    for (int k = step(rng); k != 0; k += k > 0 ? -1 : 1) near = std::nextafter(near, k > 0 ? 1e9 : -1e9);
    samples[3] = near;
    for (double r : samples) {
      const std::optional<std::int64_t> want = Reference(r);
      const std::optional<std::int64_t> got = Convert(r);
      ASSERT_EQ(got, want) << std::hexfloat << r;
      (got ? accepted : refused)++;
    }
  }
  // Both outcomes were exercised in earnest.
  EXPECT_GT(accepted, kRounds);
  EXPECT_GT(refused, kRounds / 2);
}

}  // namespace
}  // namespace qeltest
