#include "engine/walk/enumerator.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/walk/folder_readers.h"
#include "engine/walk/list_assembler.h"

namespace quarnel {

// The folder readers and the list assembler over the tree they read; the walk's own thread, when
// it has one. The readers are made first: the list points into the names of the tree they own.
struct ScanListingStream::Running {
  Running(Platform& platform, const Text& folder, unsigned threads, const ExcludeRules& exclude,
          bool one_file_system, bool follow_links)
      : readers(platform, exclude, std::max(1u, threads) - 1, one_file_system, follow_links),
        list(platform, folder, exclude, readers) {}

  FolderReaders readers;
  ListAssembler list;
  std::thread thread;
};

ScanListingStream::ScanListingStream(Platform& platform, Text folder, unsigned threads,
                                     ExcludeRules exclude, TextList files, bool one_file_system,
                                     bool follow_links)
    : platform_(platform),
      folder_(std::move(folder)),
      threads_(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads),
      exclude_(std::move(exclude)),
      files_(std::move(files)),
      walk_(std::make_unique<Running>(platform_, folder_, threads_, exclude_, one_file_system,
                                      follow_links)) {}

ScanListingStream::~ScanListingStream() {
  if (walk_->thread.joinable()) {
    walk_->readers.Stop();
    walk_->thread.join();
  }
}

// Walks the whole tree on the calling thread and the readers' helpers; returns when the list is
// whole or the walk was stopped.
void ScanListingStream::Walk(Published published) {
  // A scan may add readers later, so its walk keeps the queue they work from.
  const bool keep_queue = published != nullptr;
  walk_->list.PublishTo(std::move(published));
  if (!files_.empty()) {
    walk_->list.AssembleFiles(files_);
    walk_->list.Publish(true);
    return;
  }
  FolderNode* root = walk_->readers.Begin(folder_, keep_queue);
  if (root != nullptr) {
    walk_->list.Assemble(root);
  } else {
    // No memory for more of the list: it ends here, and the scan examines what it holds.
    walk_->list.EndForWantOfMemory(nullptr);
  }
  walk_->readers.Finish();
  walk_->list.Publish(true);
}

void ScanListingStream::Start(Published published) {
  try {
    walk_->thread = std::thread([this, published] { Walk(published); });
  } catch (const std::system_error&) {
    // No thread to be had: the list is whole before the first file.
    Walk(std::move(published));
  }
}

void ScanListingStream::Run() { Walk({}); }

void ScanListingStream::AddReaders(unsigned n) { walk_->readers.AddHelpers(n); }

const FileList& ScanListingStream::files() const { return walk_->list.files(); }
size_t ScanListingStream::problems_published() const { return walk_->list.problems_published(); }
ListingProblem& ScanListingStream::problem(size_t k) { return walk_->list.problem(k); }
uint64_t ScanListingStream::folders() const { return walk_->list.folders(); }
const ExcludeCounts& ScanListingStream::excluded() const { return walk_->list.excluded(); }

}  // namespace quarnel
