// A platform that fails on purpose, for tests of what a scan does when the disk, a file or a
// folder lets it down. Forwards to a real platform except where a fault is injected for a path.
#ifndef QUARNEL_TESTS_FAULT_PLATFORM_H_
#define QUARNEL_TESTS_FAULT_PLATFORM_H_

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/platform/platform.h"

namespace quarnel::testing_util {

enum class Fault {
  kOpenDenied,         // opening the file for reading: permission denied
  kVanished,           // the file is gone between listing and opening
  kReadErrorMidway,    // the first read gives half the file, the next fails with an I/O error
  kShortReads,         // every read gives at most 3 bytes, as interrupted reads do
  kFolderUnreadable,   // searching the folder: permission denied
  kFolderFailsMidway,  // the folder's search gives one entry, then fails with an I/O error
  kNoSpace,            // appending to the file: no space left on the device
  kRewrittenOnReopen,  // the file's content is replaced (Rewrite) just before its second opening
  kOtherDevice,        // the folder's identity names another device: a file system mounted there
};

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& target) : PlatformWrapper(target) {}

  // From now on, operations on exactly this path fail as fault says. Any thread.
  void Inject(const Text& path, Fault fault);
  // kRewrittenOnReopen with the bytes the file then holds.
  void Rewrite(const Text& path, std::string bytes);

  // How often an injected fault has struck so far.
  int faults_fired() const { return fired_.load(); }

  // Subfolders are searched as the real platform does, relative to their parent where it can.
  Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) override;
  Status StartSubfolderSearch(DirectorySearch* parent, const Text& name, const Text& folder,
                              std::unique_ptr<DirectorySearch>* search) override;
  size_t SearchesToKeep() override { return target().SearchesToKeep(); }
  bool GetFolderId(const Text& folder, FolderId* id) override;
  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override;
  Status AppendRecords(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) override;

 private:
  bool Has(const Text& path, Fault fault) const;
  Status SearchWithFaults(const Text& searched, std::unique_ptr<DirectorySearch>* search,
                          const std::function<Status()>& start);

  mutable std::mutex mutex_;
  std::multimap<Text, Fault> faults_;
  std::map<Text, std::string> rewrites_;
  std::map<Text, int> opens_;
  std::atomic<int> fired_{0};
};

}  // namespace quarnel::testing_util

#endif  // QUARNEL_TESTS_FAULT_PLATFORM_H_
