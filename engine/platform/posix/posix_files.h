// Reading files on POSIX: what is opened is looked at before it is read, and only a regular file
// ever is. Shared by the platform's OpenForRead and the scan workers' openers.
#ifndef QUARNEL_ENGINE_PLATFORM_POSIX_POSIX_FILES_H_
#define QUARNEL_ENGINE_PLATFORM_POSIX_POSIX_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/platform.h"

namespace quarnel::posix {

// The flags every file is opened with for reading: a FIFO put in a listed file's place opens at
// once instead of waiting for a writer, and a terminal never becomes the process's.
inline constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// What opening a file for reading came to: the descriptor of a regular file, or why there is none.
struct OpenAnswer {
  enum class Kind : uint8_t {
    kNone,      // no descriptor held: not asked yet, or given away
    kOpened,    // value: the descriptor of a regular file
    kFailed,    // value: the errno
    kSpecial,   // not a regular file (a FIFO, a socket, a device, a link swapped in)
    kDangling,  // a link that names nothing
  };

  static OpenAnswer Opened(int fd) { return {Kind::kOpened, fd}; }
  static OpenAnswer Failed(int err) { return {Kind::kFailed, err}; }
  static OpenAnswer Special() { return {Kind::kSpecial, 0}; }
  static OpenAnswer Dangling() { return {Kind::kDangling, 0}; }

  bool opened() const { return kind == Kind::kOpened; }
  // REQUIRES: opened().
  int fd() const { return value; }

  Kind kind = Kind::kNone;
  int value = 0;
};

// What a descriptor opened for reading is, once fstat has filled *st in: the descriptor itself
// when it is a regular file; otherwise it is closed unread and the answer says why (EISDIR for a
// folder).
OpenAnswer KeepIfRegular(int fd, struct stat* st);

// Opens path for reading when it names a regular file and gives the descriptor with *st filled
// in; otherwise why not. Nothing else is ever read, nor waited on:
// what was opened is looked at before its first read. Unless the listing saw a regular file, the
// path is looked at first (links followed), so that a FIFO or a device listed as such is not even
// opened; a listed regular file is opened at once, and a link put in its place since is not
// followed.
OpenAnswer OpenRegularFile(const Text& path, bool known_regular, struct stat* st);

// Status for an answer that is no descriptor.
Status OpenStatus(OpenAnswer answer);

FileVersion VersionOf(const struct stat& st);

// What was read of a file together with its opening: its first bytes, or why they could not be.
struct FirstBytes {
  std::shared_ptr<const std::vector<char>> holder;  // keeps data alive
  const char* data = nullptr;
  size_t size = 0;
  int error = 0;  // the errno of a read that failed: the file's first Read tells it
};

// The file read through the descriptor, which it owns, after its first bytes when some were read
// ahead (the descriptor is then at the offset after them). fd may be -1 for a file read whole and
// closed: path then tells its version now.
std::unique_ptr<ReadableFile> MakeFile(int fd, const struct stat& st, FirstBytes first = {},
                                       Text path = {});

// Files listed as regular are opened relative to their folder, which stays open while its files
// come one after another: one short lookup per file instead of a walk of the whole path, and four
// system calls a file (open, fstat, read, close). Whatever cannot be opened so (a path with no
// folder, a folder that cannot be opened, a file not listed as regular) goes the long way.
class PosixFileOpener final : public FileOpener {
 public:
  explicit PosixFileOpener(Platform& platform) : platform_(platform) {}
  ~PosixFileOpener() override;
  PosixFileOpener(const PosixFileOpener&) = delete;
  PosixFileOpener& operator=(const PosixFileOpener&) = delete;

  Status Open(const Text& path, bool known_regular, std::unique_ptr<ReadableFile>* file) override;

  // The folder open for lookups of names in it, kept from the last call when it is the same; -1
  // when it cannot be opened. Valid until the next call.
  int FolderFd(std::string_view folder);

 private:
  Platform& platform_;
  std::string folder_;
  int folder_fd_ = -1;
};

}  // namespace quarnel::posix

#endif  // QUARNEL_ENGINE_PLATFORM_POSIX_POSIX_FILES_H_
