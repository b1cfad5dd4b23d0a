#include "engine/walk/folder_readers.h"

#include <algorithm>
#include <string_view>

namespace quarnel {
namespace {

bool IsDotOrDotDot(const Text& name) {
  return CompareText(name, ".") == 0 || CompareText(name, "..") == 0;
}

}  // namespace

Text FolderPrefix(Platform& platform, const Text& folder) {
  return platform.EndsWithSeparator(folder) ? folder : ConcatText({folder, kPathSeparatorText});
}

FolderReaders::FolderReaders(Platform& platform, const ExcludeRules& exclude, unsigned helpers,
                             bool one_file_system, bool follow_links)
    : platform_(platform),
      exclude_(exclude),
      helpers_wanted_(helpers),
      one_file_system_(one_file_system),
      follow_links_(follow_links) {}

FolderReaders::~FolderReaders() {
  Finish();
  // The searches still kept (a walk ended early) close with the tree: their loan ends with them.
  root_.reset();
  platform_.Descriptors().Return(kept_count_.load());
}

FolderNode* FolderReaders::Begin(const Text& folder, bool keep_queue) {
  try {
    root_ = std::make_unique<FolderNode>();
    root_->read_path = folder;
    keep_limit_ = platform_.SearchesToKeep();
    helping_ = helpers_wanted_ > 0 || keep_queue;
    if (helping_) {
      std::lock_guard<std::mutex> hold(mutex_);
      pending_.push_back(root_.get());
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  AddHelpers(helpers_wanted_);
  return root_.get();
}

void FolderReaders::AddHelpers(unsigned n) {
  std::lock_guard<std::mutex> hold(helpers_mutex_);
  if (!helping_ || stopped()) return;
  try {
    for (unsigned i = 0; i < n; ++i) helpers_.emplace_back([this] { Help(); });
  } catch (const std::exception&) {
    // No thread or no memory for one: those running read on.
  }
}

void FolderReaders::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
}

bool FolderReaders::stopped() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stop_;
}

void FolderReaders::Finish() {
  Stop();
  std::lock_guard<std::mutex> hold(helpers_mutex_);
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
}

// A helper: reads pending folders, the last queued (the first in list order) first.
void FolderReaders::Help() {
  for (;;) {
    FolderNode* node;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Until the walk ends: the thread that puts the list together may yet queue more.
      ready_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      // Short of memory, reading ahead would only make it shorter: the list's own thread reads
      // on, up to the folder that failed.
      if (stop_ || short_of_memory_) return;
      node = pending_.back();
      pending_.pop_back();
    }
    ReadIfUnread(node);
  }
}

// Reads the node's folder unless another thread has begun to; true when this call read it.
bool FolderReaders::ReadIfUnread(FolderNode* node) {
  uint8_t expected = FolderNode::kUnread;
  if (!node->state.compare_exchange_strong(expected, FolderNode::kReading)) return false;
  try {
    Read(node);
  } catch (const std::exception&) {
    node->problem = MakeStatus(Status::Code::kOutOfMemory);  // allocates nothing
    std::lock_guard<std::mutex> hold(mutex_);
    short_of_memory_ = true;
  }
  QueueChildren(node);
  ready_.notify_all();
  return true;
}

// Queues the read node's subfolders for the helpers and marks it read.
void FolderReaders::QueueChildren(FolderNode* node) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (helping_ && !short_of_memory_) {
    try {
      // Reversed, so that the first subfolder is taken first.
      for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
        if ((*child)->pruned) continue;
        pending_.push_back(child->get());
      }
    } catch (const std::exception&) {
      short_of_memory_ = true;  // those not queued are read when the list gets to them
    }
  }
  node->state.store(FolderNode::kRead, std::memory_order_release);
}

void FolderReaders::AwaitRead(FolderNode* node) {
  if (node->pruned || ReadIfUnread(node)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock,
              [&] { return node->state.load(std::memory_order_acquire) == FolderNode::kRead; });
}

FolderNode* FolderReaders::Owner(const FolderId& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return owners_.at(id);
}

void FolderReaders::Skip(FolderNode* node) {
  if (node->pruned) return;  // never counted among those to open
  uint8_t expected = FolderNode::kUnread;
  if (!node->state.compare_exchange_strong(expected, FolderNode::kRead))
    return;  // read, or being read
  if (node->parent != nullptr && node->parent->kept) Opened(node->parent);
}

// A subfolder of node has been opened, or will never be: the last one closes node's search.
void FolderReaders::Opened(FolderNode* node) {
  if (node->unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  node->kept.reset();
  kept_count_.fetch_sub(1, std::memory_order_relaxed);
  platform_.Descriptors().Return(1);
}

void FolderReaders::Read(FolderNode* node) {
  Text prefix;
  std::unique_ptr<DirectorySearch> search;
  node->problem = OpenFolder(node, &prefix, &search);
  if (!search || !Claim(node, search.get())) return;
  const size_t to_open = ReadEntries(node, prefix, search.get());
  node->problem = search->status();
  node->files.ShrinkToFit();
  Text().swap(node->read_path);
  KeepForSubfolders(node, to_open, &search);
}

// Opens the node's folder by name in its parent's kept search, else by path; prefix: the path it
// is read by, with a separator. Either way the parent is told its subfolder is opened (or never
// will be), even when this throws.
Status FolderReaders::OpenFolder(FolderNode* node, Text* prefix,
                                 std::unique_ptr<DirectorySearch>* search) {
  // Set before the node could be seen by another thread, and kept until this one says so.
  FolderNode* const parent = node->parent != nullptr && node->parent->kept ? node->parent : nullptr;
  struct Done {
    FolderReaders* readers;
    FolderNode* parent;
    ~Done() {
      if (parent != nullptr) readers->Opened(parent);
    }
  } done{this, parent};
  *prefix = FolderPrefix(platform_, node->read_path);
  // Searched by the prefix: the folder is named as its entries' paths will name it.
  return parent != nullptr
             ? platform_.StartSubfolderSearch(parent->kept.get(), node->name, *prefix, search)
             : platform_.StartSearch(*prefix, search);
}

// Makes the node the reader of its folder; false when another path's node already is, or the
// folder lies on another file system than the top one where the walk keeps to that one (its
// entries are then never read: a network share or /proc costs nothing).
bool FolderReaders::Claim(FolderNode* node, DirectorySearch* search) {
  node->known_id =
      search->GetFolderId(&node->id) || platform_.GetFolderId(node->read_path, &node->id);
  // The top folder was read before any of its subfolders was found.
  if (one_file_system_ && node != root_.get() && node->known_id && root_->known_id &&
      node->id.device != root_->id.device) {
    node->problem = MakeStatus(Status::Code::kOtherFileSystem);
    return false;
  }
  if (node->known_id) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!owners_.emplace(node->id, node).second) return false;
  }
  node->read = true;
  return true;
}

// Files and subfolders in read order; returns how many subfolders are to be opened.
size_t FolderReaders::ReadEntries(FolderNode* node, const Text& prefix, DirectorySearch* search) {
  DirEntry entry;
  size_t to_open = 0;
  while (search->Next(&entry)) {
    if (entry.name.empty()) continue;
    const bool not_followed = entry.is_link && !follow_links_;
    if (!entry.is_folder) {
      if (not_followed) {
        node->links.push_back(std::move(entry.name));
      } else {
        node->files.Add(entry.name, entry.known_regular);
      }
      continue;
    }
    if (IsDotOrDotDot(entry.name)) continue;
    auto child = std::make_unique<FolderNode>();
    child->read_path = ConcatText({prefix, entry.name});
    child->parent = node;
    child->link_not_followed = not_followed;
    child->pruned = not_followed || exclude_.ExcludesFolderName(entry.name);
    child->name = std::move(entry.name);
    node->children.push_back(std::move(child));
    if (!node->children.back()->pruned) ++to_open;
  }
  return to_open;
}

// Kept for the subfolders while the platform allows and its budget of descriptors lends one;
// past that (a very deep tree, a low limit of open files) they are opened by path.
void FolderReaders::KeepForSubfolders(FolderNode* node, size_t to_open,
                                      std::unique_ptr<DirectorySearch>* search) {
  if (to_open == 0) return;
  if (kept_count_.fetch_add(1, std::memory_order_relaxed) < keep_limit_ &&
      platform_.Descriptors().Borrow(1) == 1) {
    node->unopened.store(to_open, std::memory_order_relaxed);
    node->kept = std::move(*search);
  } else {
    kept_count_.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace quarnel
