// Temporary fixture trees for tests, on every OS: made at test time, removed afterwards. Paths
// use the platform's separator, as the scanner's own listing does, and are bytes as the
// scanner's calls take them (the ANSI code page on Windows).
#ifndef QUARNEL_TESTS_TEST_UTIL_H_
#define QUARNEL_TESTS_TEST_UTIL_H_

#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace quarnel::testing_util {

// The real platform, for the tests that call it directly.
inline Platform& OS() { return Platform::Default(); }

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + separator + relative; "/" in relative becomes the platform's separator.
  std::string Join(const std::string& relative) const;
  // Writes bytes to a file below the folder, making its parent folders.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes bytes to path (any folder), making its parent folders. False on failure.
bool WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// True when something (a link included, dangling or not) is at path.
bool Exists(const std::string& path);

// The entry names of a folder in the order the OS delivers them, "." and ".." left out.
std::vector<std::string> ReadOrder(const std::string& folder);

}  // namespace quarnel::testing_util

#endif  // QUARNEL_TESTS_TEST_UTIL_H_
