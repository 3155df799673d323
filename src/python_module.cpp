// tevrind._core: the formulas as NumPy ufuncs.
//
// Each ufunc has one loop, float64 in and out; NumPy does the rest
// (broadcasting, casting, out=, where=, strides, __array_ufunc__ for xarray
// and Dask).  The quenching functions and the oxygen quantities run on the
// SIMD array kernels; a call whose arguments are all contiguous or broadcast
// goes straight to them, any other layout is gathered in blocks first.  The arithmetic is the same
// source as the C library's, so the results are its bits.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include "adjust.hpp"
#include "kernels.hpp"
#include "oxygen.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

namespace kernels = tevrind::kernels;

constexpr npy_intp block = 256;

// The loop of a ufunc with N inputs over an array kernel; data is its
// kernels::Function.
template <int N>
void kernel_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void* data)
{
    const auto f = static_cast<kernels::Function>(reinterpret_cast<std::intptr_t>(data));
    const npy_intp n = dimensions[0];
    const npy_intp d = static_cast<npy_intp>(sizeof(double));

    const double* in[N];
    bool scalar[N];
    bool direct = steps[N] == d;
    for (int k = 0; k < N; ++k) {
        in[k] = reinterpret_cast<const double*>(args[k]);
        scalar[k] = steps[k] == 0;
        direct = direct && (steps[k] == 0 || steps[k] == d);
    }
    if (direct) {
        kernels::run(f, static_cast<std::size_t>(n), in, scalar,
                     reinterpret_cast<double*>(args[N]));
        return;
    }

    // Strided views: copy a block of each strided input into a buffer, run
    // the kernel on the buffers, and copy the results out.
    double buffer[N][block];
    double result[block];
    for (npy_intp start = 0; start < n; start += block) {
        const npy_intp count = n - start < block ? n - start : block;
        for (int k = 0; k < N; ++k) {
            if (scalar[k])
                continue;
            const char* p = args[k] + start * steps[k];
            for (npy_intp i = 0; i < count; ++i)
                std::memcpy(&buffer[k][i], p + i * steps[k], sizeof(double));
            in[k] = buffer[k];
        }
        kernels::run(f, static_cast<std::size_t>(count), in, scalar, result);
        char* out = args[N] + start * steps[N];
        for (npy_intp i = 0; i < count; ++i)
            std::memcpy(out + i * steps[N], &result[i], sizeof(double));
    }
}

// The loop of a ufunc over a plain double function of N arguments, passed as
// data: for the formulas that have no SIMD kernel.
template <class... A>
struct Scalar {
    using Fn = double (*)(A...);

    template <std::size_t... K>
    static void loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void* data,
                     std::index_sequence<K...>)
    {
        const Fn fn = reinterpret_cast<Fn>(data);
        constexpr std::size_t N = sizeof...(A);
        for (npy_intp i = 0; i < dimensions[0]; ++i) {
            double r = fn(*reinterpret_cast<const double*>(args[K] + i * steps[K])...);
            std::memcpy(args[N] + i * steps[N], &r, sizeof r);
        }
    }
    static void loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void* data)
    {
        loop(args, dimensions, steps, data, std::index_sequence_for<A...>());
    }
};

struct UfuncSpec {
    const char* name;
    int nin;
    PyUFuncGenericFunction loop;
    void* data;
    const char* doc;
};

void* kernel_data(kernels::Function f)
{
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(f));
}

// A ufunc over a plain double formula, one loop calling it per element.
template <class... A>
UfuncSpec scalar_ufunc(const char* name, double (*formula)(A...), const char* doc)
{
    return {name, int(sizeof...(A)), Scalar<A...>::loop, reinterpret_cast<void*>(formula), doc};
}

// A ufunc over an array kernel.
template <int N>
UfuncSpec kernel_ufunc(const char* name, kernels::Function f, const char* doc)
{
    return {name, N, kernel_loop<N>, kernel_data(f), doc};
}

namespace ox = tevrind::oxygen;
namespace adj = tevrind::adjust;

#define TEVRIND_OXYGEN_ARGS_DOC                                                                    \
    "temp : temperature, degC (ITS-90)\n"                                                          \
    "sal : practical salinity (PSS-78)\n"

#define TEVRIND_SENSOR_DOC                                                                         \
    "tau0_20 : lifetime with no oxygen at 20 degC, in the time unit of tau\n"                      \
    "ksv_20 : first site's quenching constant at 20 degC, per pressure unit\n"                     \
    "frac_20 : weight of the first site at 20 degC (the second has 1 - frac_20)\n"                 \
    "m_20 : second site's quenching constant over the first's, at 20 degC\n"                       \
    "tc_ksv : relative temperature coefficient of ksv, per degC\n"                                 \
    "tc_tau0 : relative temperature coefficient of tau0, per degC\n"                               \
    "tc_m : absolute temperature coefficient of m, per degC\n"                                     \
    "tc_frac : temperature coefficient of frac, per degC\n"

const UfuncSpec ufuncs[] = {
    {"calc_tau0_20", 3, kernel_loop<3>, kernel_data(kernels::fn_tau0_20),
     "calc_tau0_20(tau0, temp, tc_tau0)\n\n"
     "The unquenched lifetime tau0 measured at temp, referred to 20 degC:\n"
     "tau0 / (1 + (temp - 20)*tc_tau0).\n\n"
     "tau0 : lifetime measured with no oxygen, any time unit\n"
     "temp : temperature of that measurement, degC\n"
     "tc_tau0 : relative temperature coefficient of the lifetime, per degC\n\n"
     "Returns tau0_20 in the unit of tau0."},
    {"calc_pO2", 10, kernel_loop<10>, kernel_data(kernels::fn_pO2),
     "calc_pO2(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)\n\n"
     "Oxygen partial pressure from a measured lifetime, by the two-site model.\n\n"
     "tau : measured lifetime, in the time unit of tau0_20\n"
     "temp : temperature of the measurement, degC\n" TEVRIND_SENSOR_DOC
     "\nReturns pO2 in the pressure unit of 1/ksv_20 (hPa for ksv_20 in 1/hPa).\n"
     "A lifetime above tau0 at temp gives a negative pressure; no solution gives nan."},
    {"calc_ksv_20", 10, kernel_loop<10>, kernel_data(kernels::fn_ksv_20),
     "calc_ksv_20(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)\n\n"
     "The first site's quenching constant at 20 degC from one calibration point:\n"
     "lifetime tau at a known partial pressure pO2 and temperature temp.\n\n"
     "tau0_20 : lifetime with no oxygen at 20 degC, in the time unit of tau\n"
     "tau : lifetime measured at the calibration point\n"
     "pO2 : partial pressure at the calibration point, any pressure unit\n"
     "temp : temperature of the calibration point, degC\n"
     "frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac : the sensor constants, as in calc_pO2\n\n"
     "Returns ksv_20 in the reciprocal of the unit of pO2."},
    {"calc_tau", 10, kernel_loop<10>, kernel_data(kernels::fn_tau),
     "calc_tau(pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)\n\n"
     "The forward model: the lifetime that the two-site model gives at a partial\n"
     "pressure and temperature, with the temperature laws of calc_pO2, which\n"
     "inverts it.\n\n"
     "pO2 : partial pressure, in the unit of 1/ksv_20\n"
     "temp : temperature, degC\n" TEVRIND_SENSOR_DOC
     "\nReturns the lifetime in the time unit of tau0_20."},

    scalar_ufunc("calc_ksv_20_measuring", tevrind::formula::ksv_20_measuring<double>,
                 "calc_ksv_20_measuring(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, "
                 "tc_m, tc_frac)\n\n"
                 "ksv_20 from one calibration point, as calc_ksv_20, but with the first\n"
                 "site's weight brought to temp by the measuring law (absolute, as in\n"
                 "calc_pO2): calc_pO2 then reads the point back within rounding.  Equal to\n"
                 "calc_ksv_20 where tc_frac is 0 or temp is 20.\n\n"
                 "Arguments and result as in calc_ksv_20."),

    // The oxygen quantities: the seven of the tevrind_oxygen C library, under
    // its names, then the conversions the package adds around them.
    kernel_ufunc<2>(
        "calc_pH2O", kernels::fn_pH2O,
        "calc_pH2O(temp, sal)\n\n"
        "Saturated water-vapour pressure, hPa (Weiss & Price 1980).\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<2>("calc_O2sol", kernels::fn_O2sol,
                    "calc_O2sol(temp, sal)\n\n"
                    "Oxygen solubility C*, umol/L: equilibrium with water-saturated air at\n"
                    "1013.25 hPa (Garcia & Gordon 1992, Benson & Krause fit, mL/L set x "
                    "44.6596).\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<4>(
        "calc_O2_umolL", kernels::fn_O2_umolL,
        "calc_O2_umolL(pO2, temp, sal, pres)\n\n"
        "Concentration, umol/L, from partial pressure pO2, hPa, at sea pressure pres,\n"
        "dbar: pO2*C*/(xO2*(1013.25 - pH2O))/exp(Vm*pres/(R*T)).\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<4>("calc_pO2_from_umolL", kernels::fn_pO2_from_umolL,
                    "calc_pO2_from_umolL(umolL, temp, sal, pres)\n\n"
                    "Partial pressure, hPa, from concentration, umol/L, at sea pressure pres,\n"
                    "dbar: calc_O2_umolL inverted.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<4>("calc_O2_sat", kernels::fn_O2_sat,
                    "calc_O2_sat(pO2, temp, sal, p_atm)\n\n"
                    "% air saturation, pO2-based (SCOR WG 142): 100*pO2/(xO2*(p_atm - pH2O)),\n"
                    "pO2 and the air pressure p_atm in hPa.  Independent of "
                    "depth.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<4>("calc_pO2_from_sat", kernels::fn_pO2_from_sat,
                    "calc_pO2_from_sat(sat, temp, sal, p_atm)\n\n"
                    "Partial pressure, hPa, from % air saturation (pO2-based) under air\n"
                    "pressure p_atm, hPa: calc_O2_sat inverted.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    scalar_ufunc("calc_tau_from_phase", ox::tau_from_phase,
                 "calc_tau_from_phase(phase_deg, f_mod)\n\n"
                 "Lifetime from a phase-modulation reading: tan(phase)/(2*pi*f_mod), phase in\n"
                 "degrees, in the reciprocal of the unit of f_mod (Hz gives seconds)."),
    scalar_ufunc("calc_O2_mLL", ox::mLL_from_umolL,
                 "calc_O2_mLL(umolL)\n\nmL(STP)/L from umol/L: umolL/44.6596."),
    scalar_ufunc("calc_O2_mgL", ox::mgL_from_umolL,
                 "calc_O2_mgL(umolL)\n\nmg/L from umol/L: umolL*31.9988/1000."),
    scalar_ufunc("calc_umolL_from_mLL", ox::umolL_from_mLL,
                 "calc_umolL_from_mLL(mLL)\n\numol/L from mL(STP)/L: mLL*44.6596."),
    scalar_ufunc("calc_umolL_from_mgL", ox::umolL_from_mgL,
                 "calc_umolL_from_mgL(mgL)\n\numol/L from mg/L: mgL/0.0319988."),
    scalar_ufunc("calc_O2_percent", ox::O2_percent,
                 "calc_O2_percent(pO2, temp, sal, p_atm)\n\n"
                 "The O2 fraction, %, of a dry gas in equilibrium with water at partial\n"
                 "pressure pO2, hPa, under total pressure p_atm, hPa:\n"
                 "100*pO2/(p_atm - pH2O), that is 0.20946 x the % air "
                 "saturation.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    scalar_ufunc("calc_pO2_from_percent", ox::pO2_from_percent,
                 "calc_pO2_from_percent(percent, temp, sal, p_atm)\n\n"
                 "Partial pressure, hPa, of a gas mixture of percent % O2 (dry), saturated\n"
                 "with water vapour under total pressure p_atm, hPa:\n"
                 "percent/100*(p_atm - pH2O).\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    scalar_ufunc("calc_pO2_air", ox::pO2_humid_air,
                 "calc_pO2_air(temp, sal, p_atm, rh)\n\n"
                 "Partial pressure, hPa, of O2 in air under total pressure p_atm, hPa, at\n"
                 "relative humidity rh, % (100 for air-saturated water or water-saturated\n"
                 "air): 0.20946*(p_atm - rh/100*pH2O).\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    scalar_ufunc("calc_O2_umolkg", ox::umolkg_from_umolL,
                 "calc_O2_umolkg(umolL, density)\n\n"
                 "umol/kg from umol/L and a density in kg/m3 (potential density at 0 dbar,\n"
                 "not in-situ density): 1000*umolL/density."),
    kernel_ufunc<5>(
        "calc_O2_sat_from_umolL", kernels::fn_O2_sat_from_umolL,
        "calc_O2_sat_from_umolL(umolL, temp, sal, pres, p_atm)\n\n"
        "% air saturation, pO2-based (as calc_O2_sat), of a concentration at sea\n"
        "pressure pres, dbar, under air pressure p_atm, hPa.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<3>("calc_O2_percent_O2sol", kernels::fn_percent_of_O2sol,
                    "calc_O2_percent_O2sol(umolL, temp, sal)\n\n"
                    "The concentration in % of the 1-atm solubility, 100*umolL/C*(temp, sal):\n"
                    "the AOU-style saturation, which at depth is lower than "
                    "calc_O2_sat's.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    kernel_ufunc<4>("calc_O2_umolL_sal_corrected", kernels::fn_umolL_salinity_corrected,
                    "calc_O2_umolL_sal_corrected(umolL_ref, temp, sal, sal_ref)\n\n"
                    "A concentration computed with an internal salinity sal_ref, corrected to\n"
                    "the water's salinity sal: back to pO2 with sal_ref, forward with "
                    "sal.\n\n" TEVRIND_OXYGEN_ARGS_DOC),
    scalar_ufunc("calc_potential_density", ox::potential_density,
                 "calc_potential_density(temp, sal, pres)\n\n"
                 "EOS-80 potential density at 0 dbar, kg/m3 (UNESCO 1983): the one-atmosphere\n"
                 "density at the potential temperature of water at temp and sea pressure\n"
                 "pres, dbar.\n\n" TEVRIND_OXYGEN_ARGS_DOC),

    // The corrections of a deployment (tevrind.adjust builds on them).
    scalar_ufunc("calc_pO2_pres_corrected", adj::pressure_corrected,
                 "calc_pO2_pres_corrected(pO2, pres, temp, coef, temp_coef)\n\n"
                 "pO2 with the sensing foil's pressure effect removed:\n"
                 "pO2*(1 + (temp_coef*temp + coef)*pres/1000).\n\n"
                 "pO2 : partial pressure from the calibration equation, any pressure unit\n"
                 "pres : sea pressure, dbar\n"
                 "temp : temperature, degC\n"
                 "coef : relative pressure effect per 1000 dbar at 0 degC (0.032 after\n"
                 "    Uchida et al. 2008, 0.0419 after Bittig et al. 2015)\n"
                 "temp_coef : its change per degC (0 or 0.00022, the same sources)\n"),
    scalar_ufunc("calc_pO2_pres_uncorrected", adj::pressure_uncorrected,
                 "calc_pO2_pres_uncorrected(pO2, pres, temp, coef, temp_coef)\n\n"
                 "calc_pO2_pres_corrected inverted: what the foil reads for the water's pO2,\n"
                 "pO2/(1 + (temp_coef*temp + coef)*pres/1000)."),
    scalar_ufunc("calc_pO2_gain", adj::gain_applied,
                 "calc_pO2_gain(pO2, days, gain, drift, offset)\n\n"
                 "A gain applied: (gain + drift*days)*pO2 + offset.\n\n"
                 "days : time since the gain's reference time, days\n"
                 "drift : change of the gain per day\n"
                 "offset : in the unit of pO2"),
    scalar_ufunc("calc_pO2_gain_u", adj::gain_uncertainty,
                 "calc_pO2_gain_u(pO2, days, var_gain, var_drift, var_offset, cov_gain_drift,\n"
                 "                cov_gain_offset, cov_drift_offset)\n\n"
                 "Standard uncertainty of calc_pO2_gain from the covariance of (gain, drift,\n"
                 "offset), propagated linearly: sqrt(J C J') with J = (pO2, pO2*days, 1)."),
    scalar_ufunc("calc_O2_umolL_from_umolkg", adj::umolL_from_umolkg,
                 "calc_O2_umolL_from_umolkg(umolkg, density)\n\n"
                 "umol/L from umol/kg and the density, kg/m3, that made it (potential\n"
                 "density at 0 dbar): umolkg*density/1000, calc_O2_umolkg inverted."),
};

char double_types[11] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE,
                         NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};

PyObject* simd_targets(PyObject*, PyObject*)
{
    PyObject* names = PyList_New(0);
    if (names == nullptr)
        return nullptr;
    for (const kernels::Target* t : kernels::supported_targets()) {
        PyObject* name = PyUnicode_FromString(t->name);
        if (name == nullptr || PyList_Append(names, name) < 0) {
            Py_XDECREF(name);
            Py_DECREF(names);
            return nullptr;
        }
        Py_DECREF(name);
    }
    return names;
}

PyObject* simd_target(PyObject*, PyObject*)
{
    return PyUnicode_FromString(kernels::active_target().name);
}

PyObject* select_simd(PyObject*, PyObject* arg)
{
    const char* name = PyUnicode_AsUTF8(arg);
    if (name == nullptr)
        return nullptr;
    if (!kernels::select(name)) {
        PyErr_Format(PyExc_ValueError, "SIMD path %R is not available here", arg);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"simd_targets", simd_targets, METH_NOARGS,
     "The SIMD paths this build has and this CPU runs, widest first."},
    {"simd_target", simd_target, METH_NOARGS, "The SIMD path the ufuncs use."},
    {"select_simd", select_simd, METH_O,
     "Make the named SIMD path (one of simd_targets()) the one the ufuncs use."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "The compiled formulas of tevrind, as NumPy ufuncs.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core(void)
{
    import_array();
    import_umath();
    PyObject* m = PyModule_Create(&module);
    if (m == nullptr)
        return nullptr;
    static PyUFuncGenericFunction loops[sizeof ufuncs / sizeof ufuncs[0]];
    static void* data[sizeof ufuncs / sizeof ufuncs[0]];
    for (std::size_t i = 0; i < sizeof ufuncs / sizeof ufuncs[0]; ++i) {
        const UfuncSpec& entry = ufuncs[i];
        loops[i] = entry.loop;
        data[i] = entry.data;
        PyObject* u = PyUFunc_FromFuncAndData(&loops[i], &data[i], double_types, 1, entry.nin, 1,
                                              PyUFunc_None, entry.name, entry.doc, 0);
        if (u == nullptr || PyModule_AddObject(m, entry.name, u) < 0) {
            Py_XDECREF(u);
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
