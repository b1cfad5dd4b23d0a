/*
 * Makes and removes temporary fixture trees and reads and writes files for tests, turning byte
 * paths into native paths through the ANSI code page on Windows and passing them through unchanged
 * elsewhere. TempDir picks a random folder under the system temporary folder and keeps its path as
 * bytes; Join, Write and MakeFolder build paths below it. The destructor gives the owner full
 * permissions throughout the tree before removing it. ReadOrder lists a folder through the
 * platform's own search.
 */
#include "tests/test_util.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "engine/platform/platform.h"

namespace quarnel::testing_util {
namespace fs = std::filesystem;
namespace {

// std::filesystem reads a narrow path in the C library's locale, which on Windows is not the
// ANSI code page the scanner's -A calls use: GBK names would come out garbled, or split at a
// trail byte 0x5C. Paths go through the code page here instead.
#ifdef _WIN32
fs::path NativePath(const std::string& bytes) {
  std::wstring wide(bytes.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      wide.data(), static_cast<int>(wide.size()));
  // A failed conversion returns 0, which leaves an empty path rather than a buffer of zero
  // characters.
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return fs::path(wide);
}

std::string Bytes(const fs::path& path) {
  const std::wstring& wide = path.native();
  // The first call, with no buffer, only asks for the byte count; the second call fills a string
  // of that size.
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                        nullptr, nullptr);
  return bytes;
}
#else
fs::path NativePath(const std::string& bytes) { return fs::path(bytes); }
std::string Bytes(const fs::path& path) { return path.string(); }
#endif

}  // namespace

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // create_directory returns false when the name is already taken, so a collision just tries
  // another number; the constructor throws only after 100 names have all failed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("quarnel-test-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Kept as bytes so that Join and Write hand out paths in the same form the scanner's calls
      // take.
      path_ = Bytes(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Undo permission changes (and read-only marks) that would keep the removal from reaching
  // everything.
  const fs::path root = NativePath(path_);
  // Errors end the walk through the error code instead of throwing, and remove_all below still
  // runs.
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // fs::permissions follows links by default, so skipping them keeps targets outside the tree
    // untouched.
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root, ec);
}

std::string TempDir::Join(const std::string& relative) const {
  std::string joined = path_ + kPathSeparator + relative;
  // Only the part after path_ is rewritten, so "a/b" under the folder becomes a, separator, b on
  // Windows.
  for (size_t i = path_.size(); i < joined.size(); ++i) {
    if (joined[i] == '/') joined[i] = kPathSeparator;
  }
  return joined;
}

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::string full = Join(relative);
  if (!WriteBytes(full, bytes)) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string TempDir::MakeFolder(const std::string& relative) const {
  const std::string full = Join(relative);
  fs::create_directories(NativePath(full));
  return full;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  const fs::path native = NativePath(path);
  std::error_code ec;
  // A failure here is not checked on its own; it shows up when the stream cannot open, and the
  // function returns false.
  fs::create_directories(native.parent_path(), ec);
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checking after close also catches a failed open, a failed write or a failed flush.
  return !out.fail();
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(NativePath(path), ec));
}

std::vector<std::string> ReadOrder(const std::string& folder) {
  // The platform's own search gives the OS's order.
  std::vector<std::string> names;
  std::unique_ptr<DirectorySearch> search;
  // A folder that cannot be searched gives an empty list.
  if (!Platform::Default().StartSearch(folder, &search).ok()) return names;
  DirEntry entry;
  while (search->Next(&entry)) {
    if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
  }
  return names;
}

}  // namespace quarnel::testing_util
