// Every reference case through the C functions, bit for bit, and through the
// C++ interface, which must give the same bits: in each of the four IEEE
// rounding directions, with the host's rounding mode set to it around the
// calls.
//
// Built, like the library, with -frounding-math: nothing here may be folded
// or moved across the mode changes.  The vectors are read, and results
// compared and printed, in round to nearest.

#include "reference_vectors.h"

#include <tevrind.h>
#include <tevrind.hpp>

#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using reference::Rounding;

using reference::fe_mode;
using reference::HostRounding;

using Call = std::function<double(const std::string& name, const std::vector<double>& a)>;

double c_call(const std::string& name, const std::vector<double>& a)
{
    if (name == "calc_tau0_20")
        return calc_tau0_20(a[0], a[1], a[2]);
    if (name == "calc_pO2")
        return calc_pO2(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    return calc_ksv_20(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

// The same case through tevrind::Sensor, its constants set by name.
double cpp_call(const std::string& name, const std::vector<double>& a)
{
    tevrind::Sensor s{};
    if (name == "calc_tau0_20") {
        s.constants.tc_tau0 = a[2];
        return s.calibrate_zero(a[0], a[1]);
    }
    s.constants = {a[4], a[5], a[6], a[7], a[8], a[9]};
    if (name == "calc_pO2") {
        s.tau0_20 = a[2];
        s.ksv_20 = a[3];
        return s.pO2(a[0], a[1]);
    }
    s.tau0_20 = a[0];
    return s.calibrate(a[1], a[2], a[3]);
}

void check_every_case(const std::string& name, Rounding rounding, const Call& call)
{
    const reference::Vectors& v = reference::vectors(rounding);
    ASSERT_EQ(v.error, "");
    const auto found = v.cases.find(name);
    ASSERT_NE(found, v.cases.end()) << "no cases for " << name << " in " << v.path;
    const std::vector<reference::Case>& cases = found->second;

    std::vector<double> got(cases.size());
    {
        HostRounding mode(rounding);
        ASSERT_TRUE(mode.set()) << "fesetround cannot set " << reference::rounding_name(rounding);
        for (std::size_t i = 0; i < cases.size(); ++i)
            got[i] = call(name, cases[i].args);
        // The library leaves the host's mode as it found it.
        ASSERT_EQ(std::fegetround(), fe_mode(rounding));
    }

    int failures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const reference::Case& c = cases[i];
        if (reference::same(got[i], c.result))
            continue;
        if (++failures <= 10) {
            std::string args;
            for (double a : c.args)
                args += "\n    " + reference::describe(a);
            ADD_FAILURE() << v.path << ":" << c.line << ": " << name << args << "\n  returned "
                          << reference::describe(got[i]) << "\n  expected "
                          << reference::describe(c.result);
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

// The host really rounds as set: a sum just off 1 lands on the side the
// mode says.  Without this, a platform that ignored fesetround would only
// show as thousands of mismatches.
TEST(HostRounding, ReachesTheArithmetic)
{
    volatile double one = 1.0, tiny = 0x1p-60;
    const double above = 1.0 + 0x1p-52, below = 1.0 - 0x1p-53;
    const struct {
        Rounding rounding;
        double sum, difference;  // 1 + tiny, 1 - tiny
    } table[] = {
        {Rounding::to_nearest, 1.0, 1.0},
        {Rounding::upward, above, 1.0},
        {Rounding::downward, 1.0, below},
        {Rounding::toward_zero, 1.0, below},
    };
    for (const auto& row : table) {
        double sum, difference;
        {
            HostRounding mode(row.rounding);
            ASSERT_TRUE(mode.set()) << reference::rounding_name(row.rounding);
            sum = one + tiny;
            difference = one - tiny;
        }
        EXPECT_EQ(sum, row.sum) << reference::rounding_name(row.rounding);
        EXPECT_EQ(difference, row.difference) << reference::rounding_name(row.rounding);
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

using Param = std::tuple<const char*, Rounding>;

class ReferenceVectors : public testing::TestWithParam<Param> {};

TEST_P(ReferenceVectors, CFunctionsBitForBit)
{
    check_every_case(std::get<0>(GetParam()), std::get<1>(GetParam()), c_call);
}

TEST_P(ReferenceVectors, CppSensorGivesTheSameBits)
{
    check_every_case(std::get<0>(GetParam()), std::get<1>(GetParam()), cpp_call);
}

INSTANTIATE_TEST_SUITE_P(Functions, ReferenceVectors,
                         testing::Combine(testing::ValuesIn(reference::function_names),
                                          testing::ValuesIn(reference::roundings)),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    reference::rounding_name(std::get<1>(info.param));
                         });

}  // namespace
