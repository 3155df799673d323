// ns per reading over a million readings, for the array benchmark
// (bench/ufunc_bench.py runs this and puts its figures beside the ufunc's):
//   - a plain loop calling calc_pO2 from the shared library, reading by
//     reading, as a host without the array kernels would;
//   - the array kernels, each instruction-set path this CPU runs;
//   - the floor: one square root and one division per reading at the widest
//     vectors the CPU has, which no implementation of the formula beats, and
//     the same one reading at a time (the scalar loop's own floor).
// Each figure is the best of several runs.  Prints one JSON object.

#include <kernels.hpp>
#include <tevrind.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TEVRIND_X86 1
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"  // GCC bug 105593 in _mm512_sqrt_pd
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace {

constexpr std::size_t n = 1000000;
const double sensor[8] = {58.2, 0.0126, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.001};

template <class F>
double best_ns_per_reading(F f)
{
    double best = 1e300;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(n));
    }
    return best;
}

#ifdef TEVRIND_X86
__attribute__((target("avx512f"))) void floor_avx512(const double* a, const double* b, double* out)
{
    for (std::size_t i = 0; i + 8 <= n; i += 8)
        _mm512_storeu_pd(
            out + i, _mm512_div_pd(_mm512_sqrt_pd(_mm512_loadu_pd(a + i)), _mm512_loadu_pd(b + i)));
}
__attribute__((target("avx2"))) void floor_avx2(const double* a, const double* b, double* out)
{
    for (std::size_t i = 0; i + 4 <= n; i += 4)
        _mm256_storeu_pd(
            out + i, _mm256_div_pd(_mm256_sqrt_pd(_mm256_loadu_pd(a + i)), _mm256_loadu_pd(b + i)));
}
#endif

void floor_plain(const double* a, const double* b, double* out)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::sqrt(a[i]) / b[i];
}

}  // namespace

int main()
{
    std::vector<double> tau(n), temp(n), out(n);
    for (std::size_t i = 0; i < n; ++i) {
        tau[i] = 20.0 + 38.0 * std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0);
        temp[i] = 2.0 + 25.0 * std::fmod(static_cast<double>(i) * 0.7548776662466927, 1.0);
    }

    const double dll = best_ns_per_reading([&] {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = calc_pO2(tau[i], temp[i], sensor[0], sensor[1], sensor[2], sensor[3],
                              sensor[4], sensor[5], sensor[6], sensor[7]);
    });

    std::printf("{\n  \"cpu_paths\": {");
    const double* in[10] = {tau.data(), temp.data()};
    bool scalar[10] = {false, false};
    for (int k = 0; k < 8; ++k) {
        in[k + 2] = &sensor[k];
        scalar[k + 2] = true;
    }
    const char* sep = "";
    for (const tevrind::kernels::Target* t : tevrind::kernels::supported_targets()) {
        const double ns = best_ns_per_reading(
            [&] { t->kernel[tevrind::kernels::fn_pO2](n, in, scalar, out.data()); });
        std::printf("%s\"%s\": %.4f", sep, t->name, ns);
        sep = ", ";
    }

    const char* floor_name = "scalar";
    void (*floor)(const double*, const double*, double*) = floor_plain;
#ifdef TEVRIND_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        floor_name = "avx512";
        floor = floor_avx512;
    } else if (__builtin_cpu_supports("avx2")) {
        floor_name = "avx2";
        floor = floor_avx2;
    }
#endif
    const double floor_ns =
        best_ns_per_reading([&] { floor(tau.data(), temp.data(), out.data()); });
    const double scalar_floor_ns =
        best_ns_per_reading([&] { floor_plain(tau.data(), temp.data(), out.data()); });
    std::printf(
        "},\n  \"dll_scalar_loop\": %.4f,\n  \"floor\": %.4f,\n  \"floor_vectors\": \"%s\",\n"
        "  \"scalar_floor\": %.4f\n}\n",
        dll, floor_ns, floor_name, scalar_floor_ns);
    return 0;
}
