#include "engine/walk/enumerator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarnel {
namespace {

constexpr std::string_view kSeparator(&kPathSeparator, 1);

bool IsDotOrDotDot(const Text& name) {
  return CompareText(name, ".") == 0 || CompareText(name, "..") == 0;
}

// Not the last byte alone: a folder named with a character whose second byte is 0x5C (淺 in GBK)
// still needs its backslash, or its search would list the parent instead.
Text FolderPrefix(Platform& platform, const Text& folder) {
  return platform.EndsWithSeparator(folder) ? folder : ConcatText({folder, kSeparator});
}

// The "*.*" walk with each folder read once, files and subfolders from the same pass, on one or
// more threads, its list put together in the plain walk's order (a folder's files, then each
// subfolder's whole listing in read order), so that a tree without links gives the same list.
//
// The list is put together while the folders are still being read: a folder's place in the list
// is settled as soon as it and the folders before it are read, so the examination can begin long
// before the walk ends. Helper threads read folders ahead, the first in list order first; the
// thread that puts the list together reads a folder itself when it gets there first.
//
// Links may reach one folder by many paths: a web of them would be walked once per path, which
// grows without bound. So each folder (by its identity on disk) is read once, by whichever
// thread gets there first, and listed once, under the first path that reaches it in list order;
// every later path to it is reported as not entered, and a path back onto a folder it lies in as
// a cycle. Which path read a folder must not show: a subfolder is opened by its name in the
// folder that was read, kept open until its subfolders are, so that no lookup follows more than
// its own links (the OS refuses a path through too many, and the path a thread happened to read
// by may run through hundreds).
//
// Memory that runs out ends the list where it did, with a problem that says so: nothing may be
// thrown out of a thread, and what was published stays whole.
class OnePassWalker {
 public:
  OnePassWalker(Platform& platform, const Text& root_folder, unsigned threads,
                const ExcludeRules& exclude)
      : platform_(platform),
        root_folder_(root_folder),
        helpers_wanted_(std::max(1u, threads) - 1),
        exclude_(exclude) {
    excluded_.files.assign(exclude.files.size(), 0);
    excluded_.folders.assign(exclude.folders.size(), 0);
    // Room for the problem that ends the list when memory runs out, made while there is some.
    (void)problems_.Append(0);
    no_memory_ = ListingProblem{0, root_folder_, MakeStatus(Status::Code::kOutOfMemory)};
  }

  // Walks the whole tree on the calling thread and its helpers; returns when the list is whole
  // or Stop() was called. published, when given, learns of each part of the list made readable.
  void Walk(ScanListingStream::Published published) {
    published_ = std::move(published);
    try {
      root_ = std::make_unique<Node>();
      Node& root = *root_;
      root.read_path = root_folder_;
      root_prefix_size_ = FolderPrefix(platform_, root_folder_).size();
      keep_limit_ = platform_.SearchesToKeep();
      // A scan may add helpers later, so its walk keeps the queue they work from.
      helping_ = helpers_wanted_ > 0 || published_ != nullptr;
      if (helping_) {
        std::lock_guard<std::mutex> hold(mutex_);
        pending_.push_back(&root);
      }
      AddHelpers(helpers_wanted_);
      Emit(&root, root_folder_);
    } catch (const std::exception&) {
      // No memory for more of the list: it ends here, and the scan examines what it holds.
      EndForWantOfMemory(nullptr);
    }
    Stop();
    {
      std::lock_guard<std::mutex> hold(helpers_mutex_);
      for (std::thread& t : helpers_) t.join();
      helpers_.clear();
    }
    Publish(true);
  }

  // Starts up to n more helper threads while the walk goes on; any thread. A thread that cannot
  // be had leaves its part to the others.
  void AddHelpers(unsigned n) {
    std::lock_guard<std::mutex> hold(helpers_mutex_);
    if (!helping_ || stopped()) return;
    try {
      for (unsigned i = 0; i < n; ++i) helpers_.emplace_back([this] { Help(); });
    } catch (const std::exception&) {
      // No thread or no memory for one: those running read on.
    }
  }

  // Ends the walk early; any thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
  }

  const FileList& files() const { return files_; }
  size_t problems_published() const { return problems_published_.load(std::memory_order_acquire); }
  ListingProblem& problem(size_t k) { return problems_[k]; }
  uint64_t folders() const { return folders_; }
  const ExcludeCounts& excluded() const { return excluded_; }

 private:
  enum : uint8_t { kUnread, kReading, kRead };

  struct Node {
    Text name;               // in its parent; unused for the root
    Text read_path;          // where it is read when its parent is not kept open; dropped once read
    Node* parent = nullptr;  // the node whose reading found it; null for the root
    FolderId id;
    bool known_id = false;
    bool read = false;    // this node read the folder: its content below is the folder's
    bool pruned = false;  // left out by name: never read
    std::atomic<uint8_t> state{kUnread};
    PackedNames files;                            // in read order
    std::vector<std::unique_ptr<Node>> children;  // in read order
    Status problem;                               // why the folder was not read, or not to its end
    // The folder's search, kept open while subfolders found in it are still to be opened (each
    // is looked up by name in it), and how many are.
    std::unique_ptr<DirectorySearch> kept;
    std::atomic<size_t> unopened{0};
  };

  struct FolderIdHash {
    size_t operator()(const FolderId& id) const {
      return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
  };

  // A helper: reads pending folders, the last queued (the first in list order) first.
  void Help() {
    for (;;) {
      Node* node;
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
  bool ReadIfUnread(Node* node) {
    uint8_t expected = kUnread;
    if (!node->state.compare_exchange_strong(expected, kReading)) return false;
    try {
      Read(node);
    } catch (const std::exception&) {
      node->problem = MakeStatus(Status::Code::kOutOfMemory);  // allocates nothing
      std::lock_guard<std::mutex> hold(mutex_);
      short_of_memory_ = true;
    }
    {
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
      node->state.store(kRead, std::memory_order_release);
    }
    ready_.notify_all();
    return true;
  }

  // Returns once the node's folder has been read, by this thread if nobody has begun to.
  void AwaitRead(Node* node) {
    if (node->pruned || ReadIfUnread(node)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return node->state.load(std::memory_order_acquire) == kRead; });
  }

  // A subfolder of node has been opened, or will never be: the last one closes node's search.
  void Opened(Node* node) {
    if (node->unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    node->kept.reset();
    kept_count_.fetch_sub(1, std::memory_order_relaxed);
  }

  void Read(Node* node) {
    std::unique_ptr<DirectorySearch> search;
    Text prefix;
    {
      // Set before the node could be seen by another thread, and kept until this one says so.
      Node* const parent = node->parent != nullptr && node->parent->kept ? node->parent : nullptr;
      struct Done {
        OnePassWalker* walker;
        Node* parent;
        ~Done() {
          if (parent != nullptr) walker->Opened(parent);
        }
      } done{this, parent};
      prefix = FolderPrefix(platform_, node->read_path);
      const Text search_path = ConcatText({prefix, "*.*"});
      node->problem = parent != nullptr ? platform_.StartSubfolderSearch(
                                              parent->kept.get(), node->name, search_path, &search)
                                        : platform_.StartSearch(search_path, &search);
    }
    if (!search) return;
    node->known_id =
        search->GetFolderId(&node->id) || platform_.GetFolderId(node->read_path, &node->id);
    if (node->known_id) {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!owners_.emplace(node->id, node).second) return;  // read by another path
    }
    node->read = true;
    DirEntry entry;
    size_t to_open = 0;
    while (search->Next(&entry)) {
      if (entry.name.empty()) continue;
      if (entry.is_folder) {
        if (IsDotOrDotDot(entry.name)) continue;
        auto child = std::make_unique<Node>();
        child->read_path = ConcatText({prefix, entry.name});
        child->parent = node;
        child->pruned = exclude_.ExcludesFolderName(entry.name);
        child->name = std::move(entry.name);
        node->children.push_back(std::move(child));
        if (!node->children.back()->pruned) ++to_open;
      } else {
        node->files.Add(entry.name, entry.known_regular);
      }
    }
    node->problem = search->status();
    node->files.ShrinkToFit();
    Text().swap(node->read_path);
    // Kept for the subfolders while the budget of open folders allows; past it (a very deep
    // tree) they are opened by path.
    if (to_open > 0 && kept_count_.fetch_add(1, std::memory_order_relaxed) < keep_limit_) {
      node->unopened.store(to_open, std::memory_order_relaxed);
      node->kept = std::move(search);
    } else if (to_open > 0) {
      kept_count_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // The node whose content is listed for node, or null (with the problem set) when node's folder
  // is not to be entered here: a cycle, or listed already under an earlier path.
  Node* ContentFor(Node* node, const std::vector<FolderId>& ids_on_path, Status* problem) {
    if (!node->known_id) return node;  // nothing to compare: as the plain walk, by the OS alone
    for (const FolderId& id : ids_on_path) {
      if (id == node->id) {
        *problem = MakeStatus(Status::Code::kLinkCycle);
        return nullptr;
      }
    }
    if (!entered_.insert(node->id).second) {
      *problem = MakeStatus(Status::Code::kAlreadyScanned);
      return nullptr;
    }
    Node* owner;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      owner = owners_.at(node->id);
    }
    AwaitRead(owner);  // it may still be reading the folder
    return owner;
  }

  // Pre-order without recursion: a deep tree must not run a worker's stack out.
  void Emit(Node* root, const Text& root_path) {
    struct Frame {
      Node* content;
      Text prefix;
      size_t next_child;
    };
    std::vector<Frame> path;
    std::vector<FolderId> ids_on_path;
    bool ended = false;
    auto enter = [&](Node* node, Text folder) {
      if (node != root && !exclude_.empty()) {
        const int pattern = exclude_.Match(true, node->name, Relative(folder));
        if (pattern >= 0) {
          ++excluded_.folders[static_cast<size_t>(pattern)];
          Skip(node);
          return;
        }
      }
      AwaitRead(node);
      if (node->problem.code() == Status::Code::kOutOfMemory) {
        AddProblem(std::move(folder), node->problem);
        ended = true;
        return;
      }
      Status problem = node->problem;
      Node* content = ContentFor(node, ids_on_path, &problem);
      if (content == nullptr) {
        AddProblem(std::move(folder), std::move(problem));
        return;
      }
      Text prefix = FolderPrefix(platform_, folder);
      if (content->read) ++folders_;
      EmitFiles(content, prefix);
      if (!content->problem.ok()) {
        ended = content->problem.code() == Status::Code::kOutOfMemory;
        AddProblem(std::move(folder), content->problem);
        if (ended) return;
      }
      if (content->known_id) ids_on_path.push_back(content->id);
      path.push_back({content, std::move(prefix), 0});
      Publish(false);
    };
    try {
      enter(root, root_path);
      while (!path.empty() && !ended && !stopped()) {
        Frame& top = path.back();
        if (top.next_child < top.content->children.size()) {
          Node* child = top.content->children[top.next_child++].get();
          enter(child, ConcatText({top.prefix, child->name}));
          continue;
        }
        // Done with this folder. Its nodes stay: through links, a folder's content may be listed
        // under a path that lies inside one of its own subfolders, still being listed; and the
        // list points into their names.
        if (top.content->known_id) ids_on_path.pop_back();
        path.pop_back();
        if (!path.empty()) platform_.PumpEvents();
      }
    } catch (const std::exception&) {
      EndForWantOfMemory(path.empty() ? nullptr : &path.back().prefix);
    }
  }

  // A folder the list leaves out will not be read: its parent need not stay open for it.
  void Skip(Node* node) {
    if (node->pruned) return;  // never counted among those to open
    uint8_t expected = kUnread;
    if (!node->state.compare_exchange_strong(expected, kRead)) return;  // read, or being read
    if (node->parent != nullptr && node->parent->kept) Opened(node->parent);
  }

  void EmitFiles(Node* node, const Text& prefix) {
    const PackedNames& names = node->files;
    if (names.empty()) return;
    const uint32_t folder = files_.AddFolder(prefix, &names);
    for (uint32_t at = 0; at != names.end(); at = names.Next(at)) {
      if (!exclude_.empty()) {
        const std::string_view name = names.Name(at);
        const int pattern = exclude_.Match(false, name, Relative(ConcatText({prefix, name})));
        if (pattern >= 0) {
          ++excluded_.files[static_cast<size_t>(pattern)];
          continue;
        }
      }
      files_.AddFile(folder, at);
      platform_.PumpEvents();
    }
  }

  // Makes the files and problems put together so far readable by the scan; tells it only when
  // there is something new, or the end.
  void Publish(bool done) {
    if (!done && problems_published_.load(std::memory_order_relaxed) == problem_count_ &&
        files_.size() == files_.added()) {
      return;
    }
    problems_published_.store(problem_count_, std::memory_order_release);
    files_.Publish();
    if (published_) published_(files_.size(), done);
  }

  bool stopped() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stop_;
  }

  // The part of a listed path below the scanned folder.
  std::string_view Relative(std::string_view path) const {
    return path.size() > root_prefix_size_ ? path.substr(root_prefix_size_) : std::string_view();
  }

  // Whole or not at all; and the slot after it is made ready for EndForWantOfMemory.
  void AddProblem(Text folder, Status problem) {
    (void)problems_.Append(problem_count_ + 1);
    problems_[problem_count_] =
        ListingProblem{files_.added(), std::move(folder), std::move(problem)};
    ++problem_count_;
  }

  // Ends the list with "out of memory", in the slot made ready for it; named after the folder
  // being listed (its prefix) when there is memory for that, else after the top one.
  void EndForWantOfMemory(const Text* prefix) noexcept {
    if (no_memory_reported_) return;
    no_memory_reported_ = true;
    ListingProblem& problem = problems_[problem_count_];
    problem = std::move(no_memory_);
    problem.files_before = files_.added();
    if (prefix != nullptr && prefix->size() > root_prefix_size_) {
      try {
        problem.folder = prefix->substr(0, prefix->size() - 1);
      } catch (const std::exception&) {
      }
    }
    ++problem_count_;
  }

  Platform& platform_;
  const Text root_folder_;
  const unsigned helpers_wanted_;
  const ExcludeRules& exclude_;
  ScanListingStream::Published published_;
  size_t root_prefix_size_ = 0;
  // The tree as read; it lives as long as the list, which points into its names.
  std::unique_ptr<Node> root_;
  bool helping_ = false;  // helpers may read: a queue is kept; set before anything is read
  std::mutex mutex_;
  std::condition_variable ready_;
  bool stop_ = false;
  std::vector<Node*> pending_;
  bool short_of_memory_ = false;  // a reader ran out: no more reading ahead
  // Searches kept open for their subfolders, and how many may be.
  std::atomic<size_t> kept_count_{0};
  size_t keep_limit_ = 0;
  std::mutex helpers_mutex_;  // held while helpers are added or joined
  std::vector<std::thread> helpers_;
  // The node that read each folder.
  std::unordered_map<FolderId, Node*, FolderIdHash> owners_;
  // Folders listed so far, while the list is put together.
  std::unordered_set<FolderId, FolderIdHash> entered_;
  // What the list holds, and what went wrong on the way, in list order.
  FileList files_;
  StableArray<ListingProblem, 8, 16> problems_;
  size_t problem_count_ = 0;
  ListingProblem no_memory_;
  bool no_memory_reported_ = false;
  std::atomic<size_t> problems_published_{0};
  uint64_t folders_ = 0;
  ExcludeCounts excluded_;
};

}  // namespace

struct ScanListingStream::Running {
  OnePassWalker walker;
  std::thread thread;
};

ScanListingStream::ScanListingStream(Platform& platform, Text folder, unsigned threads,
                                     ExcludeRules exclude)
    : platform_(platform),
      folder_(std::move(folder)),
      threads_(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads),
      exclude_(std::move(exclude)),
      walk_(new Running{OnePassWalker(platform_, folder_, threads_, exclude_), {}}) {}

ScanListingStream::~ScanListingStream() {
  if (walk_->thread.joinable()) {
    walk_->walker.Stop();
    walk_->thread.join();
  }
}

void ScanListingStream::Start(Published published) {
  try {
    walk_->thread = std::thread([this, published] { walk_->walker.Walk(published); });
  } catch (const std::system_error&) {
    // No thread to be had: the list is whole before the first file.
    walk_->walker.Walk(std::move(published));
  }
}

void ScanListingStream::Run() { walk_->walker.Walk({}); }

void ScanListingStream::AddReaders(unsigned n) { walk_->walker.AddHelpers(n); }

const FileList& ScanListingStream::files() const { return walk_->walker.files(); }
size_t ScanListingStream::problems_published() const { return walk_->walker.problems_published(); }
ListingProblem& ScanListingStream::problem(size_t k) { return walk_->walker.problem(k); }
uint64_t ScanListingStream::folders() const { return walk_->walker.folders(); }
const ExcludeCounts& ScanListingStream::excluded() const { return walk_->walker.excluded(); }

}  // namespace quarnel
