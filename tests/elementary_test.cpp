// exp and log of elementary.hpp, which the oxygen formulas use in
// place of the platform's: IEEE special values exactly, and within an ulp of
// the platform's long double functions (at least 64-bit significands) from
// the smallest subnormal to overflow.

#include "elementary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

namespace el = tevrind::elementary;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Same bits, or both NaN.
::testing::AssertionResult same(double got, double want)
{
    if ((std::isnan(got) && std::isnan(want)) || bits(got) == bits(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " instead of " << want;
}

TEST(Elementary, SpecialValuesAsIEEE754)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        double (*f)(double);
        const char* name;
        double x, want;
    } const cases[] = {
        {el::exp<double>, "exp", 0.0, 1.0},
        {el::exp<double>, "exp", -0.0, 1.0},
        {el::exp<double>, "exp", inf, inf},
        {el::exp<double>, "exp", -inf, 0.0},
        {el::exp<double>, "exp", nan, nan},
        {el::exp<double>, "exp", 709.79, inf},  // just past the largest double
        {el::exp<double>, "exp", 1e300, inf},
        {el::exp<double>, "exp", -745.2, 0.0},  // below half the smallest subnormal
        {el::exp<double>, "exp", -1e300, 0.0},
        {el::exp<double>, "exp", 1e-300, 1.0},
        {el::log<double>, "log", 1.0, 0.0},
        {el::log<double>, "log", 0.0, -inf},
        {el::log<double>, "log", -0.0, -inf},
        {el::log<double>, "log", inf, inf},
        {el::log<double>, "log", -1.0, nan},
        {el::log<double>, "log", -inf, nan},
        {el::log<double>, "log", -tiny, nan},
        {el::log<double>, "log", nan, nan},
        {el::log<double>, "log", 2.0, 0.6931471805599453},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(c.f(c.x), c.want)) << c.name << "(" << c.x << ")";
    // Gradual underflow: a subnormal result, not zero.
    EXPECT_GT(el::exp(-740.0), 0.0);
    EXPECT_LT(el::exp(-740.0), std::numeric_limits<double>::min());
}

// Within an ulp of the long double function at n points spread evenly over
// [lo, hi] (or geometrically, for a positive range that spans decades); the
// worst is printed.
struct Sweep {
    const char* name;
    double (*f)(double);
    long double (*ref)(long double);
    double lo, hi;
    bool geometric;
};

double ulps(double got, long double want)
{
    const double w = static_cast<double>(want);
    const double ulp = std::nextafter(std::fabs(w), inf) - std::fabs(w);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / ulp);
}

TEST(Elementary, WithinAnUlpFromSubnormalsToOverflow)
{
    static_assert(std::numeric_limits<long double>::digits >= 64,
                  "the comparison needs a wider long double");
    const Sweep sweeps[] = {
        {"exp", el::exp<double>, [](long double x) { return std::exp(x); }, -745.0, 709.7, false},
        {"exp", el::exp<double>, [](long double x) { return std::exp(x); }, -1.0, 1.0, false},
        // Subnormal results: within a unit of the subnormal grid.
        {"exp", el::exp<double>, [](long double x) { return std::exp(x); }, -745.0, -708.0, false},
        {"log", el::log<double>, [](long double x) { return std::log(x); }, 5e-324, 1.7e308, true},
        {"log", el::log<double>, [](long double x) { return std::log(x); }, 0.5, 2.0, false},
    };
    for (const Sweep& s : sweeps) {
        const int n = 200001;
        double worst = 0.0, worst_x = 0.0;
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / (n - 1);
            const double x = s.geometric
                                 ? std::exp(std::log(s.lo) + t * (std::log(s.hi) - std::log(s.lo)))
                                 : s.lo + t * (s.hi - s.lo);
            const double e = ulps(s.f(x), s.ref(x));
            if (e > worst) {
                worst = e;
                worst_x = x;
            }
        }
        std::printf("  %-6s over [%g, %g]: within %.3f ulp (at %.17g)\n", s.name, s.lo, s.hi, worst,
                    worst_x);
        EXPECT_LE(worst, 1.0) << s.name << " at " << worst_x;
    }
}

}  // namespace
