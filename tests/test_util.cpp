#include "tests/test_util.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/platform/platform.h"

namespace quarnel::testing_util {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("quarnel-test-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // The bytes of the path as the scanner's -A calls and POSIX calls take them.
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Undo permission changes (and read-only marks) that would keep the removal from reaching
  // everything.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& relative) const {
  std::string joined = path_ + kPathSeparator + relative;
  for (size_t i = path_.size(); i < joined.size(); ++i) {
    if (joined[i] == '/') joined[i] = kPathSeparator;
  }
  return joined;
}

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::string full = Join(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string TempDir::MakeFolder(const std::string& relative) const {
  const std::string full = Join(relative);
  fs::create_directories(full);
  return full;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ReadOrder(const std::string& folder) {
  // The platform's own search gives the OS's order.
  std::vector<std::string> names;
  std::unique_ptr<DirectorySearch> search;
  if (!Platform::Default().StartSearch(folder + kPathSeparator + "*.*", &search).ok()) return names;
  DirEntry entry;
  while (search->Next(&entry)) {
    if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
  }
  return names;
}

}  // namespace quarnel::testing_util
