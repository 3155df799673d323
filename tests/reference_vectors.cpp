#include "reference_vectors.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace reference {

const char* const function_names[3] = {"calc_tau0_20", "calc_pO2", "calc_ksv_20"};

const Rounding roundings[4] = {Rounding::to_nearest, Rounding::upward, Rounding::downward,
                               Rounding::toward_zero};

namespace {

double from_bits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::uint64_t to_bits(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The round-to-nearest file's path with the direction's suffix before its
// extension: vectors.txt, vectors-upward.txt, ...
std::string file_of(Rounding rounding)
{
    static const char* const suffixes[] = {"", "-upward", "-downward", "-toward-zero"};
    const char* env = std::getenv("TEVRIND_VECTORS");
    const std::string nearest = env && *env ? env : TEVRIND_VECTORS_FILE;
    const std::size_t folder = nearest.find_last_of("/\\");
    std::size_t dot = nearest.rfind('.');
    if (dot == std::string::npos || (folder != std::string::npos && dot < folder))
        dot = nearest.size();
    return nearest.substr(0, dot) + suffixes[static_cast<int>(rounding)] + nearest.substr(dot);
}

}  // namespace

Vectors load(const std::string& path, const std::map<std::string, std::size_t>& arity)
{
    Vectors v;
    v.path = path;
    std::ifstream in(v.path);
    if (!in) {
        v.error = "cannot open " + v.path;
        return v;
    }
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#')
            continue;
        const std::string where = v.path + ":" + std::to_string(line) + ": ";
        std::istringstream fields(text);
        std::string name, hex;
        fields >> name;
        std::vector<double> values;
        while (fields >> hex) {
            char* end = nullptr;
            const unsigned long long bits = std::strtoull(hex.c_str(), &end, 16);
            if (hex.size() != 16 || *end != '\0') {
                v.error = where + "bad field " + hex;
                return v;
            }
            values.push_back(from_bits(bits));
        }
        const auto known = arity.find(name);
        if (known == arity.end() || values.size() != known->second + 1) {
            v.error = where + "not a case of a function of this file";
            return v;
        }
        const double result = values.back();
        values.pop_back();
        v.cases[name].push_back({line, values, result});
    }
    return v;
}

namespace {

Vectors load_quenching(Rounding rounding)
{
    return load(file_of(rounding),
                {{"calc_tau0_20", 3}, {"calc_pO2", 10}, {"calc_ksv_20", 10}, {"calc_tau", 10}});
}

template <Rounding R>
const Vectors& loaded()
{
    static const Vectors v = load_quenching(R);
    return v;
}

}  // namespace

const char* rounding_name(Rounding rounding)
{
    static const char* const names[] = {"to_nearest", "upward", "downward", "toward_zero"};
    return names[static_cast<int>(rounding)];
}

const Vectors& vectors()
{
    return loaded<Rounding::to_nearest>();
}

const Vectors& vectors(Rounding rounding)
{
    switch (rounding) {
    case Rounding::upward:
        return loaded<Rounding::upward>();
    case Rounding::downward:
        return loaded<Rounding::downward>();
    case Rounding::toward_zero:
        return loaded<Rounding::toward_zero>();
    case Rounding::to_nearest:
        break;
    }
    return loaded<Rounding::to_nearest>();
}

bool same(double got, double want)
{
    return (std::isnan(got) && std::isnan(want)) || to_bits(got) == to_bits(want);
}

std::string describe(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx (%.17g)", static_cast<unsigned long long>(to_bits(d)),
                  d);
    return buf;
}

int fe_mode(Rounding rounding)
{
    switch (rounding) {
    case Rounding::upward:
        return FE_UPWARD;
    case Rounding::downward:
        return FE_DOWNWARD;
    case Rounding::toward_zero:
        return FE_TOWARDZERO;
    case Rounding::to_nearest:
        break;
    }
    return FE_TONEAREST;
}

HostRounding::HostRounding(Rounding rounding)
    : saved_(std::fegetround()),
      set_(std::fesetround(fe_mode(rounding)) == 0 && std::fegetround() == fe_mode(rounding))
{
}

HostRounding::~HostRounding()
{
    std::fesetround(saved_);
}

}  // namespace reference
