// Array kernels: the formulas of quenching.hpp and oxygen.hpp over arrays, with the widest
// SIMD vectors the CPU offers, chosen at run time.
//
// Each kernel takes n readings.  Argument k is either n contiguous doubles
// (in[k][0] .. in[k][n-1]) or, where scalar[k] is true, one double used for
// every reading (a sensor constant, say).  The results go to out[0] ..
// out[n-1]; out may be one of the inputs (the same array, not an overlapping
// shifted one).
//
// Every instruction-set path evaluates the same operations in the same order
// as the scalar functions, one reading per vector lane, so every path gives
// the same bits as the exported C functions.
#ifndef TEVRIND_SRC_KERNELS_HPP
#define TEVRIND_SRC_KERNELS_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace tevrind {
namespace kernels {

// The functions that have array kernels, and how many arguments each takes.
enum Function {
    // quenching.hpp
    fn_tau0_20,
    fn_pO2,
    fn_ksv_20,
    fn_tau,
    // oxygen.hpp
    fn_pH2O,
    fn_O2sol,
    fn_O2_umolL,
    fn_pO2_from_umolL,
    fn_O2_sat,
    fn_pO2_from_sat,
    fn_O2_sat_from_umolL,
    fn_percent_of_O2sol,
    fn_umolL_salinity_corrected,
    function_count
};
constexpr int arity[function_count] = {3, 10, 10, 10, 2, 2, 4, 4, 4, 4, 5, 3, 4};

using Kernel = void (*)(std::size_t n, const double* const* in, const bool* scalar, double* out);

// One instruction-set path: its name and a kernel for each function.
struct Target {
    const char* name;
    Kernel kernel[function_count];
};

// The paths this build has and this CPU can run, widest first; the last is
// always "scalar", the plain double loop.
const std::vector<const Target*>& supported_targets();

// The path in use: the widest supported one, unless the environment variable
// TEVRIND_SIMD named another when the first kernel ran, or select() chose.
const Target& active_target();

// Makes the named path the active one.  Returns false, and changes nothing,
// for a name that this build lacks or this CPU cannot run.
bool select(const std::string& name);

// Runs function f over n readings on the active path.
void run(Function f, std::size_t n, const double* const* in, const bool* scalar, double* out);

}  // namespace kernels
}  // namespace tevrind

#endif  // TEVRIND_SRC_KERNELS_HPP
