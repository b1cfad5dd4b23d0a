/*
 * Helpers for the Win32 tests. They widen bytes to UTF-16, write a file under UTF-16 names, hold a
 * file open with a chosen share mode, run a child process and capture its standard output, find
 * the test program's own folder, and read environment variables.
 */
#include "tests/win32/win32_test_util.h"

namespace quarnel::testing_win32 {

// One UTF-16 unit per input byte is always enough, because in a double-byte or UTF-8 code page no
// byte sequence yields more units than it has bytes. With MB_ERR_INVALID_CHARS, any invalid
// sequence makes the call return 0, and the result is then empty text.
std::wstring Wide(std::string_view bytes, UINT code_page) {
  std::wstring wide(bytes.size(), L'\0');
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), wide.data(),
                                      static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

bool WriteUnderNamesWithoutAnsiForm(const std::string& folder, std::string_view bytes) {
  const std::wstring korean = Wide(folder, CP_ACP) + L"\\\xD55C\xAE00";
  // This fails if the folder already exists. Only a file written in full counts as success.
  if (!::CreateDirectoryW(korean.c_str(), nullptr)) return false;
  win32::ScopedHandle file(::CreateFileW((korean + L"\\\xD55C.php").c_str(), GENERIC_WRITE, 0,
                                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.is_valid() &&
         ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
         written == bytes.size();
}

win32::ScopedHandle Hold(const std::string& path, DWORD access, DWORD share) {
  // OPEN_ALWAYS creates a missing file, so a path not yet written can still be held. If the share
  // mode clashes with an existing holder, the returned handle is invalid.
  return win32::ScopedHandle(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

RunResult Run(const std::string& command_line) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // If the pipe or the process cannot be made, Run returns an empty RunResult.
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
  win32::ScopedHandle reader(read_end);
  win32::ScopedHandle writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string line = command_line;
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return {};
  }
  win32::ScopedHandle process_handle(process.hProcess);
  win32::ScopedHandle thread_handle(process.hThread);
  writer.Close();  // the child holds the only write end now, so reading ends with the child

  RunResult result;
  char buf[4096];
  DWORD got = 0;
  // ReadFile fails once every write end is closed, which ends the loop.
  while (::ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) {
    result.output.append(buf, got);
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &result.exit_code);
  return result;
}

std::string TestProgramFolder() {
  char exe[32768];
  // The buffer allows long paths. The returned length leaves out the terminating NUL.
  const DWORD n = ::GetModuleFileNameA(nullptr, exe, sizeof exe);
  return win32::FolderOfPath(std::string_view(exe, n), ::GetACP());
}

std::string Environment(const char* name) {
  char value[32768];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  // A result of 0 means the variable is missing or empty. A result at or above the buffer size is
  // the size the value would need. Both cases give empty text.
  return n == 0 || n >= sizeof value ? std::string() : std::string(value, n);
}

}  // namespace quarnel::testing_win32
