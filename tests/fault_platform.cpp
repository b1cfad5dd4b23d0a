#include "tests/fault_platform.h"

#include <errno.h>

#include <algorithm>
#include <fstream>

namespace quarnel::testing_util {
namespace {

Status Failure(Status::Code code, int err) { return OsFailure(code, err, ""); }

// Gives at most `limit` bytes a read; with fail_after, fails every read once that many bytes
// have come.
class FaultyFile final : public ReadableFile {
 public:
  FaultyFile(std::unique_ptr<ReadableFile> real, size_t limit, uint64_t fail_after,
             std::atomic<int>* fired)
      : real_(std::move(real)), limit_(limit), fail_after_(fail_after), fired_(fired) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    if (delivered_ >= fail_after_) {
      *got = 0;
      ++*fired_;
      return Failure(Status::Code::kIoError, EIO);
    }
    n = std::min<uint64_t>({n, limit_, fail_after_ - delivered_});
    Status status = real_->Read(buf, n, got);
    delivered_ += *got;
    return status;
  }
  uint64_t Size() const override { return real_->Size(); }
  FileVersion Version() const override { return real_->Version(); }
  FileVersion OpenedVersion() const override { return real_->OpenedVersion(); }

 private:
  std::unique_ptr<ReadableFile> real_;
  const size_t limit_;
  const uint64_t fail_after_;
  std::atomic<int>* fired_;
  uint64_t delivered_ = 0;
};

// Delivers the first entry of the real search, then fails.
class FailingSearch final : public DirectorySearch {
 public:
  FailingSearch(std::unique_ptr<DirectorySearch> real, std::atomic<int>* fired)
      : real_(std::move(real)), fired_(fired) {}
  bool Next(DirEntry* entry) override {
    // "." and ".." do not count: a real entry must come before the failure.
    while (delivered_ == 0 && real_->Next(entry)) {
      if (entry->name == "." || entry->name == "..") continue;
      ++delivered_;
      return true;
    }
    if (status_.ok()) ++*fired_;
    status_ = Failure(Status::Code::kIoError, EIO);
    return false;
  }
  Status status() const override { return status_; }
  bool GetFolderId(FolderId* id) override { return real_->GetFolderId(id); }

 private:
  std::unique_ptr<DirectorySearch> real_;
  std::atomic<int>* fired_;
  int delivered_ = 0;
  Status status_;
};

// The real search, but its folder's identity names another device.
class OtherDeviceSearch final : public DirectorySearch {
 public:
  OtherDeviceSearch(std::unique_ptr<DirectorySearch> real, std::atomic<int>* fired)
      : real_(std::move(real)), fired_(fired) {}
  bool Next(DirEntry* entry) override { return real_->Next(entry); }
  Status status() const override { return real_->status(); }
  bool GetFolderId(FolderId* id) override {
    if (!real_->GetFolderId(id)) return false;
    ++id->device;
    ++*fired_;
    return true;
  }

 private:
  std::unique_ptr<DirectorySearch> real_;
  std::atomic<int>* fired_;
};

// The folder part of a search path ("folder/*.*").
// The folder as faults are injected for it: without the separator its search may end in.
Text SearchedFolder(const Text& folder) {
  const bool ends_in_separator = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  return ends_in_separator ? folder.substr(0, folder.size() - 1) : folder;
}

}  // namespace

void FaultPlatform::Inject(const Text& path, Fault fault) {
  std::lock_guard<std::mutex> hold(mutex_);
  faults_.emplace(path, fault);
}

void FaultPlatform::Rewrite(const Text& path, std::string bytes) {
  Inject(path, Fault::kRewrittenOnReopen);
  std::lock_guard<std::mutex> hold(mutex_);
  rewrites_[path] = std::move(bytes);
}

bool FaultPlatform::Has(const Text& path, Fault fault) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto [begin, end] = faults_.equal_range(path);
  return std::any_of(begin, end, [fault](const auto& entry) { return entry.second == fault; });
}

Status FaultPlatform::StartSearch(const Text& folder, std::unique_ptr<DirectorySearch>* search) {
  return SearchWithFaults(folder, search,
                          [&] { return PlatformWrapper::StartSearch(folder, search); });
}

Status FaultPlatform::StartSubfolderSearch(DirectorySearch* parent, const Text& name,
                                           const Text& folder,
                                           std::unique_ptr<DirectorySearch>* search) {
  return SearchWithFaults(
      folder, search, [&] { return target().StartSubfolderSearch(parent, name, folder, search); });
}

Status FaultPlatform::SearchWithFaults(const Text& searched,
                                       std::unique_ptr<DirectorySearch>* search,
                                       const std::function<Status()>& start) {
  const Text folder = SearchedFolder(searched);
  if (Has(folder, Fault::kFolderUnreadable)) {
    search->reset();
    ++fired_;
    return Failure(Status::Code::kPermissionDenied, EACCES);
  }
  Status status = start();
  if (status.ok() && Has(folder, Fault::kFolderFailsMidway)) {
    *search = std::make_unique<FailingSearch>(std::move(*search), &fired_);
  }
  if (status.ok() && Has(folder, Fault::kOtherDevice)) {
    *search = std::make_unique<OtherDeviceSearch>(std::move(*search), &fired_);
  }
  return status;
}

bool FaultPlatform::GetFolderId(const Text& folder, FolderId* id) {
  if (!PlatformWrapper::GetFolderId(folder, id)) return false;
  if (Has(folder, Fault::kOtherDevice)) {
    ++id->device;
    ++fired_;
  }
  return true;
}

Status FaultPlatform::OpenForRead(const Text& path, bool known_regular,
                                  std::unique_ptr<ReadableFile>* file) {
  if (Has(path, Fault::kRewrittenOnReopen)) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (++opens_[path] == 2) bytes = rewrites_[path];
    }
    if (!bytes.empty()) {
      ++fired_;
      // A real change of the file, as another program would make it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  if (Has(path, Fault::kOpenDenied)) {
    file->reset();
    ++fired_;
    return Failure(Status::Code::kPermissionDenied, EACCES);
  }
  if (Has(path, Fault::kVanished)) {
    file->reset();
    ++fired_;
    return Failure(Status::Code::kNotFound, ENOENT);
  }
  Status status = PlatformWrapper::OpenForRead(path, known_regular, file);
  if (!status.ok()) return status;
  if (Has(path, Fault::kReadErrorMidway)) {
    const uint64_t half = (*file)->Size() / 2;
    *file = std::make_unique<FaultyFile>(std::move(*file), SIZE_MAX, half, &fired_);
  } else if (Has(path, Fault::kShortReads)) {
    ++fired_;
    *file = std::make_unique<FaultyFile>(std::move(*file), 3, UINT64_MAX, &fired_);
  }
  return status;
}

Status FaultPlatform::AppendRecords(const Text& path, std::string_view bytes,
                                    const std::vector<size_t>& record_ends, AppendNote* note) {
  if (Has(path, Fault::kNoSpace)) {
    ++fired_;
    return Failure(Status::Code::kNoSpace, ENOSPC);
  }
  return PlatformWrapper::AppendRecords(path, bytes, record_ends, note);
}

}  // namespace quarnel::testing_util
