// The array kernels, every instruction-set path forced in turn: the
// reference cases bit for bit as whole arrays, and the same bits as the C
// library with sensor constants broadcast, at every length around the
// vector width, and in place.

#include "reference_vectors.h"

#include <kernels.hpp>
#include <tevrind.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using tevrind::kernels::Function;

Function function_of(const std::string& name)
{
    if (name == "calc_tau0_20")
        return tevrind::kernels::fn_tau0_20;
    if (name == "calc_pO2")
        return tevrind::kernels::fn_pO2;
    if (name == "calc_tau")
        return tevrind::kernels::fn_tau;
    return tevrind::kernels::fn_ksv_20;
}

std::vector<std::string> target_names()
{
    std::vector<std::string> names;
    for (const tevrind::kernels::Target* t : tevrind::kernels::supported_targets())
        names.push_back(t->name);
    return names;
}

class Kernels : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(tevrind::kernels::select(GetParam())); }
};

// Every reference case, in each IEEE rounding direction with the host's mode
// set to it around the kernel calls.
TEST_P(Kernels, ReferenceCasesBitForBitAsArraysInEveryRoundingMode)
{
    for (const reference::Rounding rounding : reference::roundings) {
        const reference::Vectors& v = reference::vectors(rounding);
        ASSERT_EQ(v.error, "");
        for (const auto& [name, cases] : v.cases) {
            const Function f = function_of(name);
            const std::size_t arity = tevrind::kernels::arity[f];
            std::vector<std::vector<double>> columns(arity);
            for (const reference::Case& c : cases)
                for (std::size_t k = 0; k < arity; ++k)
                    columns[k].push_back(c.args[k]);
            std::vector<const double*> in;
            for (const auto& column : columns)
                in.push_back(column.data());
            const bool scalar[10] = {};
            std::vector<double> out(cases.size());
            {
                reference::HostRounding mode(rounding);
                ASSERT_TRUE(mode.set()) << reference::rounding_name(rounding);
                tevrind::kernels::run(f, cases.size(), in.data(), scalar, out.data());
            }
            int failures = 0;
            for (std::size_t i = 0; i < cases.size(); ++i)
                if (!reference::same(out[i], cases[i].result) && ++failures <= 5)
                    ADD_FAILURE() << v.path << ":" << cases[i].line << ": " << name << " returned "
                                  << reference::describe(out[i]) << ", expected "
                                  << reference::describe(cases[i].result);
            EXPECT_EQ(failures, 0) << name << " " << reference::rounding_name(rounding) << ", of "
                                   << cases.size() << " cases";
        }
    }
}

// A lifetime and a temperature per reading, the constants broadcast, at every
// length from 0 to past four vectors of the widest width: the tail of each
// length takes the padded path.
TEST_P(Kernels, BroadcastConstantsAndTailsMatchTheLibrary)
{
    const double sensor[8] = {58.2, 0.0126, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.001};
    for (std::size_t n = 0; n <= 37; ++n) {
        std::vector<double> tau(n), temp(n);
        for (std::size_t i = 0; i < n; ++i) {
            tau[i] = 20.0 + 1.37 * static_cast<double>(i);
            temp[i] = 5.0 + 0.91 * static_cast<double>(i);
        }
        const double* in[10] = {tau.data(), temp.data()};
        bool scalar[10] = {false, false};
        for (int k = 0; k < 8; ++k) {
            in[k + 2] = &sensor[k];
            scalar[k + 2] = true;
        }
        std::vector<double> out(n + 1, -1.0);  // one past the end must stay
        tevrind::kernels::run(tevrind::kernels::fn_pO2, n, in, scalar, out.data());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(reference::same(out[i], calc_pO2(tau[i], temp[i], sensor[0], sensor[1],
                                                         sensor[2], sensor[3], sensor[4],
                                                         sensor[5], sensor[6], sensor[7])))
                << "n = " << n << ", i = " << i;
        EXPECT_EQ(out[n], -1.0) << "written past the end, n = " << n;

        // In place: the result over the lifetimes it came from.
        std::vector<double> inplace = tau;
        in[0] = inplace.data();
        tevrind::kernels::run(tevrind::kernels::fn_pO2, n, in, scalar, inplace.data());
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(reference::same(inplace[i], out[i])) << "in place, n = " << n;
    }
}

// The forward model inverts the measuring operation: the lifetime it gives
// for a pressure is measured as that pressure again, and every path gives
// the scalar path's bits.
TEST_P(Kernels, ForwardModelIsInvertedByPO2)
{
    const double sensor[8] = {58.2, 0.0126, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.001};
    std::vector<double> p, temp;
    for (double t = -2.0; t <= 40.0; t += 3.5)
        for (double q = 0.0; q <= 2000.0; q += 97.0) {
            p.push_back(q);
            temp.push_back(t);
        }
    const std::size_t n = p.size();
    const double* in[10] = {p.data(), temp.data()};
    bool scalar[10] = {false, false};
    for (int k = 0; k < 8; ++k) {
        in[k + 2] = &sensor[k];
        scalar[k + 2] = true;
    }
    std::vector<double> tau(n), back(n), plain(n);
    tevrind::kernels::run(tevrind::kernels::fn_tau, n, in, scalar, tau.data());
    tevrind::kernels::supported_targets().back()->kernel[tevrind::kernels::fn_tau](
        n, in, scalar, plain.data());
    in[0] = tau.data();
    tevrind::kernels::run(tevrind::kernels::fn_pO2, n, in, scalar, back.data());
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(reference::same(tau[i], plain[i])) << "i = " << i;
        EXPECT_NEAR(back[i], p[i], 1e-11 * (1.0 + p[i])) << "temp " << temp[i];
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Kernels, testing::ValuesIn(target_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(KernelDispatch, UnknownOrUnsupportedPathIsRefused)
{
    const std::string before = tevrind::kernels::active_target().name;
    EXPECT_FALSE(tevrind::kernels::select("avx1024"));
    EXPECT_EQ(tevrind::kernels::active_target().name, before);
    EXPECT_EQ(std::string(tevrind::kernels::supported_targets().back()->name), "scalar");
}

}  // namespace
