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
  const char end = zero_separated ? '\0' : '\n';
  if (!zero_separated && bytes.find('\0') != ByteBuffer::npos) {
    // No path holds one: the list was made with -print0, and reading it by lines would join
    // names.
    std::cerr << "quarnel-scan: " << shown
              << ": the list of files holds a zero byte: use --files0-from for such a list\n";
    return false;
  }
  for (size_t at = 0; at < bytes.size();) {
    size_t stop = bytes.find(end, at);
    if (stop == ByteBuffer::npos) stop = bytes.size();
    Text path = bytes.substr(at, stop - at);
#ifdef _WIN32
    if (!zero_separated && !path.empty() && path.back() == '\r') path.pop_back();
#endif
    if (!path.empty()) paths->push_back(std::move(path));
    at = stop + 1;
  }
  return true;
}

}  // namespace quarnel
