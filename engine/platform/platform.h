// The engine's only door to the operating system: directory search, file reading, the hit-log
// append, the program's folder, the environment and the thread's message pump. One implementation
// per OS (posix/, win32/); CMake builds exactly one of them, and it defines Platform::Default(),
// which only the programs in app/ call: the engine is always handed the platform it works on, so
// that tests can put a failing disk under a scan.
//
// Every method may be called from any thread unless it says otherwise. Failures come back as a
// Status with the OS's reason; nothing is thrown.
#ifndef QUARNEL_ENGINE_PLATFORM_PLATFORM_H_
#define QUARNEL_ENGINE_PLATFORM_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/descriptor_budget.h"

namespace quarnel {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
// The separator as text, to join path pieces with ConcatText.
inline constexpr std::string_view kPathSeparatorText(&kPathSeparator, 1);

// The platform's separator, or '/', which every OS takes too.
inline bool IsPathSeparator(char c) { return c == kPathSeparator || c == '/'; }

struct DirEntry {
  Text name;
  // Decided by the folder attribute alone; on POSIX a link to a folder counts as a folder.
  bool is_folder = false;
  // A symbolic link (on Windows, a link or a junction), whatever it names or whether it names
  // anything.
  bool is_link = false;
  // The listing itself said this is a regular file (no link, no FIFO, no device), so a reader
  // need not look again before opening it. False when unknown.
  bool known_regular = false;
};

// Identity of a folder (or file) on disk: device or volume, inode or file index. Folders'
// identities end descents through link cycles; the hit log's tells it under any other name.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// What an append had to do beyond the plain write.
struct AppendNote {
  // Another program held a lock on the file past the wait: the record was appended without it
  // (whole, at the end).
  bool lock_not_had = false;
  // The identity of the file appended to, when the OS told it.
  bool identified = false;
  FolderId file;
};

// One open directory search; the first Next() gives the first entry. Entries come in the order
// the OS delivers them, "." and ".." included where the OS delivers them.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  // False when the search has no further entry: at its end, or after a failure part-way, which
  // status() then tells.
  virtual bool Next(DirEntry* entry) = 0;
  // OK while the search goes on and at its natural end; the failure that ended it otherwise.
  virtual Status status() const { return Status::Ok(); }
  // The identity of the folder being searched, where the OS gives it cheaply; false otherwise.
  virtual bool GetFolderId(FolderId* /*id*/) { return false; }
};

// What tells one state of a file's content from another without reading it: a change of any
// field means the bytes may have changed.
struct FileVersion {
  uint64_t id = 0;  // which file (inode, file index)
  uint64_t size = 0;
  uint64_t modified = 0;  // last write, in the OS's finest unit
  uint64_t changed = 0;   // last change of anything, where the OS keeps it
  uint64_t device = 0;    // which device or volume holds it (0: not told)
  bool operator==(const FileVersion&) const = default;
};

// A SHA-256 digest being built; the library behind it is the platform's (OpenSSL's libcrypto,
// Windows' CNG).
class Sha256Hasher {
 public:
  virtual ~Sha256Hasher() = default;
  virtual void Update(const char* data, size_t n) = 0;
  // The digest of everything given; false when the library failed. Once per hasher.
  virtual bool Finish(uint8_t digest[32]) = 0;
};

// A file open for reading. Only regular files are ever opened.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's version now; the zero version where the OS tells none.
  virtual FileVersion Version() const { return FileVersion{}; }
  // Its version when it was opened (free where the open looked anyway), else as Version().
  virtual FileVersion OpenedVersion() const { return Version(); }
  // Reads up to n bytes into buf and sets *got to the count read: 0 at the end of the file,
  // possibly fewer than asked before it. A failure sets *got to 0 and says why.
  virtual Status Read(char* buf, size_t n, size_t* got) = 0;
  // The size when the file was opened.
  virtual uint64_t Size() const = 0;
};

// A file a thread will open, as it will ask for it.
struct FileToOpen {
  Text path;
  bool known_regular = false;
};

// Opens files one after another for one thread, keeping what makes the next opening cheaper
// (on POSIX, the folder it last opened in). Each scan's worker has its own, for that scan alone.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // As Platform::OpenForRead, for any file.
  virtual Status Open(const Text& path, bool known_regular,
                      std::unique_ptr<ReadableFile>* file) = 0;
  // The files this thread will open next, in this order: an opener may open, look at and read
  // several of them together, with fewer calls to the OS (on Linux, through io_uring). Each is
  // then opened by its place in files (OpenAnnounced), and is looked at as it is opened whichever
  // way: what is not a regular file is never read. What was announced and is not opened by the
  // next Announce is dropped. The default prepares nothing.
  virtual void Announce(std::vector<FileToOpen> files) { (void)files; }
  // As Open for the file at place `at` of the last Announce, given as prepared for it; those
  // announced before it and not yet opened are dropped. A place already passed, or past the
  // end, is opened as Open opens it.
  // REQUIRES: path and known_regular are as announced at `at`, for openers that keep no list.
  virtual Status OpenAnnounced(size_t at, const Text& path, bool known_regular,
                               std::unique_ptr<ReadableFile>* file) {
    (void)at;
    return Open(path, known_regular, file);
  }
};

// What a watch of folders saw: something below a watched folder to examine.
struct FolderChange {
  enum class Kind {
    // A file was written (and closed), made, or moved in: examine it.
    kFile,
    // A folder was made or moved in: examine everything below it, as its files were never
    // told one by one.
    kFolder,
    // Changes were lost (the OS's queue overflowed, a folder could not be watched): examine the
    // folder at path whole, or every watched folder when path is empty. why says what was lost.
    kMissed,
  };
  Kind kind = Kind::kFile;
  Text path;
  std::string why;
};

// The OS telling of changes below some folders, as they happen, with no polling. Wait and Wake
// may be called from different threads; Wake also from a signal handler.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // How the OS watches ("inotify", "fanotify", "ReadDirectoryChangesW"): told to the user.
  virtual std::string_view Method() const = 0;
  // Waits at most timeout for changes and appends them, in the order seen, to *changes; returns
  // early when Wake is called. A failure ends the watch.
  virtual Status Wait(std::chrono::milliseconds timeout, std::vector<FolderChange>* changes) = 0;
  // Makes the Wait under way, or else the next one, return at once. Async-signal-safe.
  virtual void Wake() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The implementation for this OS; lives for the whole process. Called by app/ only.
  static Platform& Default();

  // Starts a search of every entry of the folder, whose path may end in a separator (a root's
  // always does). On failure (empty, no such folder, not a folder, no access) *search is null and
  // the status says why; a folder the OS lists nothing in is a search that delivers nothing.
  virtual Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) = 0;

  // As StartSearch(folder) for a subfolder: folder is its path; name is its name in the folder
  // that parent searches or searched (a search read to its end still counts). Where the OS can,
  // the subfolder is looked up by that one name in the parent's open folder: a path through more
  // links than the OS follows in one lookup, or too long for one call, is never resolved whole
  // again. parent may be null; the default ignores it.
  virtual Status StartSubfolderSearch(DirectorySearch* parent, const Text& name, const Text& folder,
                                      std::unique_ptr<DirectorySearch>* search) {
    (void)parent;
    (void)name;
    return StartSearch(folder, search);
  }

  // How many finished searches one walk may keep open as parents for StartSubfolderSearch, at
  // most (each is an open folder, borrowed from Descriptors()); 0 where they gain nothing.
  virtual size_t SearchesToKeep() { return 0; }

  // The budget of descriptors that everything a scan opens comes out of (descriptor_budget.h),
  // shared by the whole process. Taken from the OS's limit at the first call: a program that
  // raises its limit does so before. Unlimited where the OS sets no limit worth heeding.
  virtual DescriptorBudget& Descriptors() {
    static DescriptorBudget unlimited;
    return unlimited;
  }

  // True when path names a folder (links followed).
  virtual bool IsFolder(const Text& path) = 0;

  // The identity of the folder (links followed). False where the OS gives none; the walk then
  // relies on the OS refusing over-long paths to end a cycle.
  virtual bool GetFolderId(const Text& folder, FolderId* id) = 0;

  // Opens an existing regular file for reading, letting others read it too. Fails when it is
  // missing, not a regular file (kSpecialFile: a FIFO, socket or device must never block a
  // scan), not readable, or held open for writing where the OS can tell. known_regular: the
  // listing said it is a regular file, so the platform may skip its look before opening (what
  // was opened is still checked).
  virtual Status OpenForRead(const Text& path, bool known_regular,
                             std::unique_ptr<ReadableFile>* file) = 0;

  // An opener for one thread. The default one calls OpenForRead, so that a platform that wraps
  // another and changes OpenForRead changes what every scan opens.
  virtual std::unique_ptr<FileOpener> NewFileOpener();

  // Starts watching every folder (given as the user typed it, each a folder) and all below it:
  // paths in its changes begin with the watched folder's path as given. Every change made after
  // the call returns is told. The default, for an OS without a watch: refused.
  virtual Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch) {
    (void)folders;
    (void)watch;
    return Status(Status::Code::kOther, 0, "not supported here");
  }

  // Makes the folder, whose parent must be there, for this user alone where the OS has such
  // rights. OK when a folder is there already.
  virtual Status MakeFolder(const Text& path) = 0;

  // True when this process may make files in folder.
  virtual bool CanWriteIn(const Text& folder) = 0;

  // Appends bytes at the end of the file in place, creating it when missing: whole records back
  // to back, record_ends telling where each ends (empty: bytes are one record). Serialised with
  // every other append in this process and, between processes, by the OS's own means (an
  // advisory lock, a share mode), waited for about a second at most. Only a regular file is
  // appended to (kSpecialFile otherwise). On failure the file keeps its old size. A writer killed
  // part-way leaves no record cut short for good: where the OS lets a kill cut a write, a journal
  // beside the file that path leads to (links followed, "-journal" added to its name) holds the
  // batch while it is written, and the next append, or CompleteAppends, by that name or through
  // a link, completes it. Empty bytes only make the file. note, when given, learns what else
  // happened.
  virtual Status AppendRecords(const Text& path, std::string_view bytes,
                               const std::vector<size_t>& record_ends, AppendNote* note) = 0;
  Status AppendRecord(const Text& path, std::string_view bytes, AppendNote* note) {
    return AppendRecords(path, bytes, {}, note);
  }

  // Completes a batch of records that a killed writer left cut short in the file, if any, before
  // the file is read. OK when there is nothing to complete.
  virtual Status CompleteAppends(const Text& path) = 0;

  // As AppendRecord, unless the file holds the record already, which the caller decides: under
  // the same locks as AppendRecords (a killed writer's batch completed first), held is given the
  // bytes the file gained since *seen, its size at the caller's last look (all of them when it is
  // shorter now), and says whether the record is among what it has seen. *seen is then the size
  // the caller has seen, its own record included. So runs that add to one list at once never add
  // one line twice, and each reads only what is new. *appended tells whether the record was.
  virtual Status AppendRecordUnless(const Text& path, std::string_view record, uint64_t* seen,
                                    const std::function<bool(std::string_view fresh)>& held,
                                    bool* appended) = 0;

  // Waits for an append under way, then refuses every later one, for good. Called at program end
  // so that the log is never cut short by the process ending mid-write.
  virtual void StopAppends() = 0;

  // True when text ends with a separator that is a character of its own. Looks at the last byte;
  // a platform whose code page has two-byte characters ending in the separator's byte says more.
  virtual bool EndsWithSeparator(std::string_view text) {
    return !text.empty() && text.back() == kPathSeparator;
  }

  // The folder of the running executable, without a trailing separator ("" for the root). Taken
  // once; it cannot change while the program runs.
  virtual Text ProgramDirectory() = 0;

  // The value of the environment variable; empty when it is not set.
  virtual Text Environment(std::string_view name) = 0;

  // Writes bytes as the whole of the file at path: into a new file in its folder first, which
  // then takes path's place, so that a reader finds the old content or the new, never a part.
  // The default, for an OS without it: refused.
  virtual Status ReplaceFile(const Text& path, std::string_view bytes) {
    (void)path;
    (void)bytes;
    return Status(Status::Code::kOther, 0, "not supported here");
  }

  // Handles the calling thread's pending window messages without waiting; nothing where the OS
  // has no per-thread message queue.
  virtual void PumpEvents() = 0;

  // A new SHA-256 hasher; null when the library cannot give one.
  virtual std::unique_ptr<Sha256Hasher> NewSha256() = 0;

  // The processor time this process has used so far, all threads together, in seconds; negative
  // where the OS does not tell.
  virtual double CpuSeconds() { return -1; }

  // What this process has read from storage so far, all threads together, in bytes: only reads
  // that had to wait for the disk, not those the OS's cache served. Negative where the OS does
  // not tell.
  virtual int64_t StorageBytesRead() { return -1; }

  // The UTF-8 form of a path or message as this system holds it (ANSI code page bytes on
  // Windows, the file system's bytes elsewhere). False, *utf8 unspecified, when the bytes have
  // no such form: they are then only ever shown as bytes.
  virtual bool ToUtf8(std::string_view system_bytes, std::string* utf8) const = 0;
};

inline std::unique_ptr<FileOpener> Platform::NewFileOpener() {
  class Plain final : public FileOpener {
   public:
    explicit Plain(Platform& platform) : platform_(platform) {}
    Status Open(const Text& path, bool known_regular,
                std::unique_ptr<ReadableFile>* file) override {
      return platform_.OpenForRead(path, known_regular, file);
    }

   private:
    Platform& platform_;
  };
  return std::make_unique<Plain>(*this);
}

// Forwards every call to another platform: a test overrides just the calls it wants to change.
// NewFileOpener is not forwarded: the wrapper's openers go through its own OpenForRead. Nor are
// StartSubfolderSearch and SearchesToKeep: every folder's search goes through its own StartSearch.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& target() const { return target_; }

  Status StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) override {
    return target_.StartSearch(folder, search);
  }
  DescriptorBudget& Descriptors() override { return target_.Descriptors(); }
  bool IsFolder(const Text& path) override { return target_.IsFolder(path); }
  Status WatchFolders(const TextList& folders, std::unique_ptr<FolderWatch>* watch) override {
    return target_.WatchFolders(folders, watch);
  }
  bool GetFolderId(const Text& folder, FolderId* id) override {
    return target_.GetFolderId(folder, id);
  }
  Status OpenForRead(const Text& path, bool known_regular,
                     std::unique_ptr<ReadableFile>* file) override {
    return target_.OpenForRead(path, known_regular, file);
  }
  Status MakeFolder(const Text& path) override { return target_.MakeFolder(path); }
  bool CanWriteIn(const Text& folder) override { return target_.CanWriteIn(folder); }
  Status AppendRecords(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) override {
    return target_.AppendRecords(path, bytes, record_ends, note);
  }
  Status CompleteAppends(const Text& path) override { return target_.CompleteAppends(path); }
  Status AppendRecordUnless(const Text& path, std::string_view record, uint64_t* seen,
                            const std::function<bool(std::string_view fresh)>& held,
                            bool* appended) override {
    return target_.AppendRecordUnless(path, record, seen, held, appended);
  }
  void StopAppends() override { target_.StopAppends(); }
  bool EndsWithSeparator(std::string_view text) override { return target_.EndsWithSeparator(text); }
  Text ProgramDirectory() override { return target_.ProgramDirectory(); }
  Text Environment(std::string_view name) override { return target_.Environment(name); }
  Status ReplaceFile(const Text& path, std::string_view bytes) override {
    return target_.ReplaceFile(path, bytes);
  }
  void PumpEvents() override { target_.PumpEvents(); }
  std::unique_ptr<Sha256Hasher> NewSha256() override { return target_.NewSha256(); }
  double CpuSeconds() override { return target_.CpuSeconds(); }
  int64_t StorageBytesRead() override { return target_.StorageBytesRead(); }
  bool ToUtf8(std::string_view system_bytes, std::string* utf8) const override {
    return target_.ToUtf8(system_bytes, utf8);
  }

 private:
  Platform& target_;
};

// What every OS implementation shares: the gate that serialises this process's log appends and
// closes at program end, and the program folder taken once.
class PlatformBase : public Platform {
 public:
  Status AppendRecords(const Text& path, std::string_view bytes,
                       const std::vector<size_t>& record_ends, AppendNote* note) final {
    if (path.empty()) return MakeStatus(Status::Code::kNotFound);
    std::lock_guard<std::mutex> hold(append_mutex_);
    if (appends_stopped_) return Status(Status::Code::kOther, 0, "the program is ending");
    return AppendInPlace(path, bytes, record_ends, note);
  }

  Status CompleteAppends(const Text& path) final {
    if (path.empty()) return Status::Ok();
    std::lock_guard<std::mutex> hold(append_mutex_);
    if (appends_stopped_) return Status::Ok();
    return CompleteInPlace(path);
  }

  Status AppendRecordUnless(const Text& path, std::string_view record, uint64_t* seen,
                            const std::function<bool(std::string_view fresh)>& held,
                            bool* appended) final {
    *appended = false;
    if (path.empty()) return MakeStatus(Status::Code::kNotFound);
    std::lock_guard<std::mutex> hold(append_mutex_);
    if (appends_stopped_) return Status(Status::Code::kOther, 0, "the program is ending");
    return AppendUnlessInPlace(path, record, seen, held, appended);
  }

  void StopAppends() final {
    std::lock_guard<std::mutex> hold(append_mutex_);
    appends_stopped_ = true;
  }

  Text ProgramDirectory() final {
    std::call_once(program_dir_once_, [this] { program_dir_ = FindProgramDirectory(); });
    return program_dir_;
  }

 protected:
  // AppendRecords' and CompleteAppends' work, called with this process's other appends held off.
  virtual Status AppendInPlace(const Text& path, std::string_view bytes,
                               const std::vector<size_t>& record_ends, AppendNote* note) = 0;
  virtual Status CompleteInPlace(const Text& /*path*/) { return Status::Ok(); }
  virtual Status AppendUnlessInPlace(const Text& path, std::string_view record, uint64_t* seen,
                                     const std::function<bool(std::string_view fresh)>& held,
                                     bool* appended) = 0;
  virtual Text FindProgramDirectory() = 0;

 private:
  std::mutex append_mutex_;
  bool appends_stopped_ = false;
  std::once_flag program_dir_once_;
  Text program_dir_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_PLATFORM_PLATFORM_H_
