// Windows-only helpers for the Windows tests: GBK bytes they need, their UTF-16 form, a file whose
// names have no form in the code page, a file held open by "another program", running a program
// for its output, and where the helper programs lie. Temporary folders and whole-file helpers are
// the shared ones of tests/test_util.h.
#ifndef QUARNEL_TESTS_WIN32_WIN32_TEST_UTIL_H_
#define QUARNEL_TESTS_WIN32_WIN32_TEST_UTIL_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "engine/platform/win32/win32_files.h"

namespace quarnel::testing_win32 {

// GBK bytes of a few characters the tests need. 淺 is 9C 5C: its second byte is a backslash.
inline constexpr char kShallow[] = "\x9c\x5c";
inline constexpr char kTools[] = "\xb9\xa4\xbe\xdf";  // 工具

// bytes in code_page as UTF-16; empty when they are no text there.
std::wstring Wide(std::string_view bytes, UINT code_page);

// Writes bytes to 한글\한.php below folder: neither name has a form in code page 936, so their
// ANSI long names would be "??" and open nothing. False on failure.
bool WriteUnderNamesWithoutAnsiForm(const std::string& folder, std::string_view bytes);

// Opens path as another program would, with the given access and share mode.
win32::ScopedHandle Hold(const std::string& path, DWORD access, DWORD share);

struct RunResult {
  DWORD exit_code = 0xFFFFFFFF;
  std::string output;  // standard output
};
// Runs a command line, waits for it to end and collects its standard output.
RunResult Run(const std::string& command_line);

// The folder of this test executable, where the helper programs lie.
std::string TestProgramFolder();

// The value of an environment variable; empty when unset.
std::string Environment(const char* name);

}  // namespace quarnel::testing_win32

#endif  // QUARNEL_TESTS_WIN32_WIN32_TEST_UTIL_H_
