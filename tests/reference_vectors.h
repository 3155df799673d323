// The committed reference cases, for the suites that check results bit for
// bit: one file for each IEEE rounding direction, with the same cases and
// the results of every operation rounded that way.  TEVRIND_VECTORS names
// another round-to-nearest file of the same format, to run a freshly
// generated set; the other directions' files are looked for beside it, named
// as tests/reference/reference.py --rounding all writes them
// (vectors.txt: vectors-upward.txt, vectors-downward.txt,
// vectors-toward-zero.txt).
#ifndef TEVRIND_TESTS_REFERENCE_VECTORS_H
#define TEVRIND_TESTS_REFERENCE_VECTORS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reference {

struct Case {
    int line;
    std::vector<double> args;  // in the C function's order
    double result;
};

struct Vectors {
    std::string path;
    std::map<std::string, std::vector<Case>> cases;  // by function name
    std::string error;                               // empty once loaded
};

enum class Rounding { to_nearest, upward, downward, toward_zero };

// All four, round to nearest first, for parameterised suites.
extern const Rounding roundings[4];

// "to_nearest", "upward", ...: for test names and messages.
const char* rounding_name(Rounding rounding);

// A file of this format, whose functions may be those of arity (name ->
// number of arguments); a line that does not parse leaves an error.
Vectors load(const std::string& path, const std::map<std::string, std::size_t>& arity);

// The round-to-nearest file, loaded once; a line that does not parse leaves
// an error.
const Vectors& vectors();

// The file of another rounding direction, loaded once the same way.
const Vectors& vectors(Rounding rounding);

// The same bits, or both NaN (NaN's sign and payload are not portable).
bool same(double got, double want);

// "hex bits (value)", for failure messages.
std::string describe(double d);

// The <cfenv> macro of a rounding direction (FE_UPWARD, ...).
int fe_mode(Rounding rounding);

// The host's rounding mode set for as long as it lives, and put back after.
class HostRounding {
public:
    explicit HostRounding(Rounding rounding);
    ~HostRounding();
    HostRounding(const HostRounding&) = delete;
    HostRounding& operator=(const HostRounding&) = delete;

    // Whether the mode could be set (and reads back as set).
    bool set() const { return set_; }

private:
    int saved_;
    bool set_;
};

// The names of the three functions, for parameterised suites.
extern const char* const function_names[3];

}  // namespace reference

#endif
