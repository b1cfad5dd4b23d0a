// Whether a stream is a terminal, on every OS.
#ifndef QUARNEL_APP_CLI_IS_TERMINAL_H_
#define QUARNEL_APP_CLI_IS_TERMINAL_H_

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quarnel {

inline bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_IS_TERMINAL_H_
