// previous = set_rounding(mode): sets the host's floating-point rounding mode
// ('nearest', 'upward', 'downward' or 'toward-zero') and returns the one it
// had; set_rounding() only returns it.  For the tests, which run the
// reference vectors of every rounding direction through the toolbox.

#include "mex.h"

#include <cfenv>
#include <cstring>

namespace {

struct Mode {
    const char* name;
    int mode;
};

const Mode modes[] = {{"nearest", FE_TONEAREST},
                      {"upward", FE_UPWARD},
                      {"downward", FE_DOWNWARD},
                      {"toward-zero", FE_TOWARDZERO}};

}  // namespace

extern "C" void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const int now = std::fegetround();
    const char* previous = "unknown";
    for (const Mode& m : modes)
        if (m.mode == now)
            previous = m.name;
    if (nrhs > 0) {
        char name[32] = "";
        if (nrhs > 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], name, sizeof name) != 0)
            mexErrMsgIdAndTxt("set_rounding:usage", "usage: previous = set_rounding(mode)");
        const Mode* wanted = nullptr;
        for (const Mode& m : modes)
            if (std::strcmp(name, m.name) == 0)
                wanted = &m;
        if (wanted == nullptr || std::fesetround(wanted->mode) != 0 ||
            std::fegetround() != wanted->mode)
            mexErrMsgIdAndTxt("set_rounding:mode", "cannot set the rounding mode '%s'", name);
    }
    plhs[0] = mxCreateString(previous);
}
