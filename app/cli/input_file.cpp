#include "app/cli/input_file.h"

#include <iostream>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "engine/base/shell_quote.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

#ifdef _WIN32
constexpr LineEnd kListLineEnd = LineEnd::kAnyNewline;
#else
constexpr LineEnd kListLineEnd = LineEnd::kNewline;
#endif

}  // namespace

Status ReadInputFile(Platform& platform, const std::string& name, ByteBuffer* bytes) {
  if (name != "-") {
    Status why;
    *bytes = ReadWholeFile(platform, name, &why);
    return why;
  }
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::ostringstream all;
  all << std::cin.rdbuf();
  *bytes = all.str();
  return std::cin.bad() ? MakeStatus(Status::Code::kIoError) : Status::Ok();
}

bool ReadFileList(Platform& platform, const std::string& name, bool zero_separated,
                  TextList* paths) {
  const std::string shown = name == "-" ? std::string("standard input") : QuoteForDisplay(name);
  ByteBuffer bytes;
  const Status why = ReadInputFile(platform, name, &bytes);
  if (!why.ok()) {
    std::cerr << "quarnel-scan: " << shown << ": cannot read the list of files: " << why.ToString()
              << "\n";
    return false;
  }
  if (!zero_separated && bytes.find('\0') != ByteBuffer::npos) {
    // No path holds one: the list was made with -print0, and reading it by lines would join
    // names.
    std::cerr << "quarnel-scan: " << shown
              << ": the list of files holds a zero byte: use --files0-from for such a list\n";
    return false;
  }
  // Windows editors end lines with "\r\n"; elsewhere a "\r" may end a name.
  const LineEnd end = zero_separated ? LineEnd::kZero : kListLineEnd;
  ForEachLine(bytes, end, [paths](std::string_view path) {
    if (!path.empty()) paths->emplace_back(path);
    return true;
  });
  return true;
}

}  // namespace quarnel
