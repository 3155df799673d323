// tevrind.dll and tevrind_oxygen.dll as a Windows host sees them: each
// function found by name and by ordinal is the same function, and each file
// describes itself.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Export {
    const char* name;
    WORD ordinal;
};

struct Library {
    const char* file;
    std::vector<Export> exports;
};

// Each table lists ordinals 1..N with no gaps, and the test at 62 depends on that: it takes the
// ordinal just past the count as the first one that must be absent.
const Library libraries[] = {
    {"tevrind.dll", {{"calc_ksv_20", 1}, {"calc_pO2", 2}, {"calc_tau0_20", 3}}},
    {"tevrind_oxygen.dll",
     {{"calc_O2_sat", 1},
      {"calc_O2_umolL", 2},
      {"calc_O2sol", 3},
      {"calc_pH2O", 4},
      {"calc_pO2_from_sat", 5},
      {"calc_pO2_from_umolL", 6},
      {"calc_tau_from_phase", 7}}},
};

class Dll : public testing::TestWithParam<Library> {
protected:
    // Each parameter loads its DLL afresh and frees it again in TearDown.
    void SetUp() override
    {
        module = LoadLibraryA(GetParam().file);
        ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
    }
    void TearDown() override
    {
        // When the assertion in SetUp fails, module stays null, so there is nothing to free.
        if (module) {
            EXPECT_NE(FreeLibrary(module), 0) << "FreeLibrary failed: " << GetLastError();
        }
    }
    HMODULE module = nullptr;
};

TEST_P(Dll, NameAndOrdinalFindTheSameFunction)
{
    const std::vector<Export>& exports = GetParam().exports;
    for (const Export& e : exports) {
        const FARPROC by_name = GetProcAddress(module, e.name);
        // MAKEINTRESOURCEA puts the ordinal in the low word of the pointer, and GetProcAddress
        // then looks it up by ordinal rather than by name.
        const FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        ASSERT_NE(by_name, nullptr) << e.name;
        EXPECT_EQ(by_name, by_ordinal) << e.name << " is not ordinal " << e.ordinal;
    }
    // For example, tevrind.dll has 3 exports, so ordinal 4 must not resolve.
    const WORD past = static_cast<WORD>(exports.size() + 1);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(past)), nullptr) << "an export past the last";
    // DllMain must not be exported by name.
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
}

TEST(DllOrdinals, CallTheFunctions)
{
    HMODULE core = LoadLibraryA("tevrind.dll");
    HMODULE oxygen = LoadLibraryA("tevrind_oxygen.dll");
    ASSERT_NE(core, nullptr);
    ASSERT_NE(oxygen, nullptr);
    using fn3 = double (*)(double, double, double);
    using fn4 = double (*)(double, double, double, double);
    // FARPROC is cast through void (*)() before the real signature. Ordinal 3 of tevrind.dll is
    // calc_tau0_20 in the table.
    const auto tau0_20 = reinterpret_cast<fn3>(
        reinterpret_cast<void (*)()>(GetProcAddress(core, MAKEINTRESOURCEA(3))));
    // EXPECT_EQ needs an exactly equal double here, not a near one.
    EXPECT_EQ(tau0_20(54, 10, 0.01), 60.0);
    // Ordinal 2 of tevrind_oxygen.dll is calc_O2_umolL.
    const auto O2_umolL = reinterpret_cast<fn4>(
        reinterpret_cast<void (*)()>(GetProcAddress(oxygen, MAKEINTRESOURCEA(2))));
    EXPECT_NEAR(O2_umolL(210.0, 15.0, 35.0, 0.0), 255.7653241870, 5e-11);
    FreeLibrary(oxygen);
    FreeLibrary(core);
}

// Reads only the US English, Unicode (040904B0) string table. It returns an empty string when the
// key is absent or its value is empty.
std::string version_string(const std::vector<char>& info, const char* key)
{
    char* value = nullptr;
    UINT size = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &size) ||
        !size)
        return "";
    return std::string(value);
}

TEST_P(Dll, CarriesItsVersion)
{
    char path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(module, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource.
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << path;
    std::vector<char> info(size);
    ASSERT_NE(GetFileVersionInfoA(path, 0, size, info.data()), 0);

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // The root block "\\" yields the fixed VS_FIXEDFILEINFO.
    ASSERT_NE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size), 0);
    // The high and low words of dwFileVersionMS are major and minor, and the high word of
    // dwFileVersionLS is patch. The build word is not checked.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), TEVRIND_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), TEVRIND_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), TEVRIND_VERSION_PATCH);

    EXPECT_EQ(version_string(info, "OriginalFilename"), GetParam().file);
    EXPECT_EQ(version_string(info, "FileVersion"), TEVRIND_VERSION);
    EXPECT_EQ(version_string(info, "ProductName"), "tevrind");
    EXPECT_NE(version_string(info, "FileDescription"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, Dll, testing::ValuesIn(libraries), [](const testing::TestParamInfo<Library>& info) {
        // Names each instance by the file name up to its first dot, such as "tevrind" and
        // "tevrind_oxygen".
        return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
    });

}  // namespace
