// oxygen_results VECTORS OUT: the oxygen quantities, as the C library and the
// header's formulas compute them on this platform, for the arguments of the
// oxygen vectors file, written in the same format under the toolbox's names:
// what the MATLAB/Octave functions must match bit for bit.  (The vectors'
// own results are 50-digit values, which exp and log of any C library miss
// by an ulp now and then.)

#include <tevrind_oxygen.h>

#include "../reference_vectors.h"
#include "oxygen.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

namespace ox = tevrind::oxygen;

struct Entry {
    const char* toolbox_name;
    std::size_t arity;
    double (*f1)(double);
    double (*f2)(double, double);
    double (*f3)(double, double, double);
    double (*f4)(double, double, double, double);
    double (*f5)(double, double, double, double, double);
};

// The vectors file's names: the library's for its seven, the header's for
// the rest.
const std::map<std::string, Entry> entries = {
    {"calc_pH2O", {"calc_pH2O", 2, nullptr, calc_pH2O, nullptr, nullptr, nullptr}},
    {"calc_O2sol", {"calc_O2sol", 2, nullptr, calc_O2sol, nullptr, nullptr, nullptr}},
    {"calc_O2_umolL", {"calc_O2_umolL", 4, nullptr, nullptr, nullptr, calc_O2_umolL, nullptr}},
    {"calc_pO2_from_umolL",
     {"calc_pO2_from_umolL", 4, nullptr, nullptr, nullptr, calc_pO2_from_umolL, nullptr}},
    {"calc_O2_sat", {"calc_O2_sat", 4, nullptr, nullptr, nullptr, calc_O2_sat, nullptr}},
    {"calc_pO2_from_sat",
     {"calc_pO2_from_sat", 4, nullptr, nullptr, nullptr, calc_pO2_from_sat, nullptr}},
    {"calc_tau_from_phase",
     {"calc_tau_from_phase", 2, nullptr, calc_tau_from_phase, nullptr, nullptr, nullptr}},
    {"mLL_from_umolL", {"calc_O2_mLL", 1, ox::mLL_from_umolL, nullptr, nullptr, nullptr, nullptr}},
    {"mgL_from_umolL", {"calc_O2_mgL", 1, ox::mgL_from_umolL, nullptr, nullptr, nullptr, nullptr}},
    {"umolkg_from_umolL",
     {"calc_O2_umolkg", 2, nullptr, ox::umolkg_from_umolL, nullptr, nullptr, nullptr}},
    {"O2_sat_from_umolL",
     {"calc_O2_sat_from_umolL", 5, nullptr, nullptr, nullptr, nullptr, ox::O2_sat_from_umolL}},
    {"percent_of_O2sol",
     {"calc_O2_percent_O2sol", 3, nullptr, nullptr, ox::percent_of_O2sol, nullptr, nullptr}},
    {"umolL_salinity_corrected",
     {"calc_O2_umolL_sal_corrected", 4, nullptr, nullptr, nullptr, ox::umolL_salinity_corrected,
      nullptr}},
    {"potential_density",
     {"calc_potential_density", 3, nullptr, nullptr, ox::potential_density, nullptr, nullptr}},
    // rho_p0 has no toolbox function.
    {"rho_p0", {nullptr, 2, nullptr, ox::rho_p0, nullptr, nullptr, nullptr}},
};

double call(const Entry& e, const std::vector<double>& a)
{
    switch (e.arity) {
    case 1:
        return e.f1(a[0]);
    case 2:
        return e.f2(a[0], a[1]);
    case 3:
        return e.f3(a[0], a[1], a[2]);
    case 4:
        return e.f4(a[0], a[1], a[2], a[3]);
    default:
        return e.f5(a[0], a[1], a[2], a[3], a[4]);
    }
}

unsigned long long bits(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: oxygen_results VECTORS OUT\n");
        return 2;
    }
    std::map<std::string, std::size_t> arity;
    for (const auto& [name, e] : entries)
        arity[name] = e.arity;
    const reference::Vectors v = reference::load(argv[1], arity);
    if (!v.error.empty()) {
        std::fprintf(stderr, "%s\n", v.error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out,
                 "# The oxygen quantities of the C library and oxygen.hpp on this platform.\n");
    std::size_t count = 0;
    for (const auto& [name, cases] : v.cases) {
        const Entry& e = entries.at(name);
        if (e.toolbox_name == nullptr)
            continue;
        for (const reference::Case& c : cases) {
            std::fprintf(out, "%s", e.toolbox_name);
            for (double a : c.args)
                std::fprintf(out, " %016llx", bits(a));
            std::fprintf(out, " %016llx\n", bits(call(e, c.args)));
            ++count;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%zu cases written to %s\n", count, argv[2]);
    return 0;
}
