// Which instruction-set path runs: the widest that this build has and this
// CPU can run, or the one chosen through TEVRIND_SIMD or select().  Also the
// "scalar" path, a plain loop over the double formulas, which every build
// has.

#include "kernels.hpp"
#include "oxygen.hpp"
#include "quenching.hpp"

#include <atomic>
#include <cstdlib>
#include <utility>

namespace tevrind {
namespace kernels {

// Defined by kernels_simd.cpp, once per instruction set this build compiles.
#ifdef TEVRIND_HAVE_AVX512
extern const Target target_avx512;
#endif
#ifdef TEVRIND_HAVE_AVX2
extern const Target target_avx2;
#endif
#ifdef TEVRIND_HAVE_SSE2
extern const Target target_sse2;
#endif
#ifdef TEVRIND_HAVE_NEON
extern const Target target_neon;
#endif

namespace {

template <std::size_t N, class F, std::size_t... K>
void scalar_loop(F f, std::size_t n, const double* const* in, const bool* scalar, double* out,
                 std::index_sequence<K...>)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = f(in[K][scalar[K] ? 0 : i]...);
}

template <std::size_t N, class F>
void scalar_loop(F f, std::size_t n, const double* const* in, const bool* scalar, double* out)
{
    scalar_loop<N>(f, n, in, scalar, out, std::make_index_sequence<N>());
}

void tau0_20(std::size_t n, const double* const* in, const bool* scalar, double* out)
{
    scalar_loop<3>(formula::tau0_20<double>, n, in, scalar, out);
}
void pO2(std::size_t n, const double* const* in, const bool* scalar, double* out)
{
    scalar_loop<10>(formula::pO2<double>, n, in, scalar, out);
}
void ksv_20(std::size_t n, const double* const* in, const bool* scalar, double* out)
{
    scalar_loop<10>(formula::ksv_20<double>, n, in, scalar, out);
}
void tau(std::size_t n, const double* const* in, const bool* scalar, double* out)
{
    scalar_loop<10>(formula::tau<double>, n, in, scalar, out);
}

namespace ox = oxygen;

#define TEVRIND_SCALAR_OXYGEN(name, n)                                                             \
    void name(std::size_t count, const double* const* in, const bool* scalar, double* out)         \
    {                                                                                              \
        scalar_loop<n>(ox::name<double>, count, in, scalar, out);                                  \
    }
TEVRIND_SCALAR_OXYGEN(pH2O, 2)
TEVRIND_SCALAR_OXYGEN(O2sol, 2)
TEVRIND_SCALAR_OXYGEN(O2_umolL, 4)
TEVRIND_SCALAR_OXYGEN(pO2_from_umolL, 4)
TEVRIND_SCALAR_OXYGEN(O2_sat, 4)
TEVRIND_SCALAR_OXYGEN(pO2_from_sat, 4)
TEVRIND_SCALAR_OXYGEN(O2_sat_from_umolL, 5)
TEVRIND_SCALAR_OXYGEN(percent_of_O2sol, 3)
TEVRIND_SCALAR_OXYGEN(umolL_salinity_corrected, 4)
#undef TEVRIND_SCALAR_OXYGEN

const Target target_scalar = {"scalar",
                              {tau0_20, pO2, ksv_20, tau, pH2O, O2sol, O2_umolL, pO2_from_umolL,
                               O2_sat, pO2_from_sat, O2_sat_from_umolL, percent_of_O2sol,
                               umolL_salinity_corrected}};

std::vector<const Target*> detect()
{
    std::vector<const Target*> targets;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
#ifdef TEVRIND_HAVE_AVX512
    if (__builtin_cpu_supports("avx512f"))
        targets.push_back(&target_avx512);
#endif
#ifdef TEVRIND_HAVE_AVX2
    if (__builtin_cpu_supports("avx2"))
        targets.push_back(&target_avx2);
#endif
#ifdef TEVRIND_HAVE_SSE2
    if (__builtin_cpu_supports("sse2"))
        targets.push_back(&target_sse2);
#endif
#endif
#ifdef TEVRIND_HAVE_NEON
    targets.push_back(&target_neon);  // part of every aarch64 CPU
#endif
    targets.push_back(&target_scalar);
    return targets;
}

const Target* find(const std::string& name)
{
    for (const Target* t : supported_targets())
        if (name == t->name)
            return t;
    return nullptr;
}

std::atomic<const Target*> active{nullptr};

}  // namespace

const std::vector<const Target*>& supported_targets()
{
    static const std::vector<const Target*> targets = detect();
    return targets;
}

const Target& active_target()
{
    const Target* t = active.load(std::memory_order_acquire);
    if (t == nullptr) {
        // An unknown or unsupported name in TEVRIND_SIMD falls back to the
        // default; the Python package checks the variable and says so.
        const char* wanted = std::getenv("TEVRIND_SIMD");
        t = wanted != nullptr ? find(wanted) : nullptr;
        if (t == nullptr)
            t = supported_targets().front();
        const Target* expected = nullptr;
        if (!active.compare_exchange_strong(expected, t, std::memory_order_acq_rel))
            t = expected;
    }
    return *t;
}

bool select(const std::string& name)
{
    const Target* t = find(name);
    if (t == nullptr)
        return false;
    active.store(t, std::memory_order_release);
    return true;
}

void run(Function f, std::size_t n, const double* const* in, const bool* scalar, double* out)
{
    active_target().kernel[f](n, in, scalar, out);
}

}  // namespace kernels
}  // namespace tevrind
