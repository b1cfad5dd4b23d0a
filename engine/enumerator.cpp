#include "engine/enumerator.h"

#include <algorithm>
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

// The plain walk: one search per pattern for the files, then one over "*.*" for the subfolders,
// each walked in turn.
class Walker {
 public:
  Walker(Platform& platform, const Text& patterns, TextList* list)
      : platform_(platform), patterns_(SplitText(patterns, "|")), list_(list) {}

  void Level(const Text& folder) {
    FolderId id;
    const bool known = platform_.GetFolderId(folder, &id);
    if (known) {
      for (const FolderId& a : ancestors_) {
        if (a == id) return;  // a link led back onto the current path: the walk would never end
      }
      ancestors_.push_back(id);
    }
    const Text prefix = FolderPrefix(platform_, folder);
    SearchHandle handle;
    for (const Text& pattern : patterns_) {
      for (Text name =
               FindEntry(platform_, ConcatText({prefix, pattern}), EntryKind::kFiles, &handle);
           !name.empty(); name = FindEntry(platform_, Text(), EntryKind::kFiles, &handle)) {
        list_->push_back(ConcatText({prefix, name}));
        platform_.PumpEvents();
      }
    }
    for (Text name =
             FindEntry(platform_, ConcatText({prefix, "*.*"}), EntryKind::kFolders, &handle);
         !name.empty(); name = FindEntry(platform_, Text(), EntryKind::kFolders, &handle)) {
      if (IsDotOrDotDot(name)) continue;
      Level(ConcatText({prefix, name}));
      platform_.PumpEvents();
    }
    if (known) ancestors_.pop_back();
  }

 private:
  Platform& platform_;
  const TextList patterns_;
  TextList* const list_;
  std::vector<FolderId> ancestors_;
};

// The "*.*" walk with each folder read once, files and subfolders from the same pass, on one or
// more threads. The results are then put together in Walker's order (a folder's files, then each
// subfolder's whole listing in read order), so that a tree without links gives the same list.
//
// Links may reach one folder by many paths: a web of them would be walked once per path, which
// grows without bound. So each folder (by its identity on disk) is read once, by whichever
// thread gets there first, and listed once, under the first path that reaches it in list order;
// every later path to it is reported as not entered, and a path back onto a folder it lies in as
// a cycle.
class OnePassWalker {
 public:
  OnePassWalker(Platform& platform, ScanListing* listing, unsigned threads,
                const ExcludeRules& exclude)
      : platform_(platform), listing_(listing), threads_(std::max(1u, threads)), exclude_(exclude) {
    listing_->excluded.files.assign(exclude.files.size(), 0);
    listing_->excluded.folders.assign(exclude.folders.size(), 0);
  }

  void Walk(const Text& root_folder) {
    Node root;
    root.read_path = root_folder;
    pending_.push_back(&root);
    outstanding_ = 1;
    std::vector<std::thread> helpers;
    try {
      for (unsigned i = 1; i < threads_; ++i) helpers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked: this one and those that started read every folder.
    }
    Work();
    for (std::thread& t : helpers) t.join();
    root_prefix_size_ = FolderPrefix(platform_, root_folder).size();
    Emit(&root, root_folder);
  }

 private:
  struct Node {
    Text name;       // in its parent; unused for the root
    Text read_path;  // where it was (or would have been) read
    FolderId id;
    bool known_id = false;
    bool read = false;    // this node read the folder: its content below is the folder's
    bool pruned = false;  // left out by name: never read
    TextList files;       // names, in read order
    std::vector<bool> regular;
    std::vector<std::unique_ptr<Node>> children;  // in read order
    Status problem;                               // why the folder was not read, or not to its end
  };

  struct FolderIdHash {
    size_t operator()(const FolderId& id) const {
      return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
  };

  void Work() {
    for (;;) {
      Node* node;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !pending_.empty() || outstanding_ == 0; });
        if (pending_.empty()) return;  // nothing pending and nothing being read: all done
        node = pending_.back();
        pending_.pop_back();
      }
      Read(node);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& child : node->children) {
          if (child->pruned) continue;
          pending_.push_back(child.get());
          ++outstanding_;
        }
        --outstanding_;
      }
      ready_.notify_all();
    }
  }

  void Read(Node* node) {
    const Text prefix = FolderPrefix(platform_, node->read_path);
    std::unique_ptr<DirectorySearch> search;
    node->problem = platform_.StartSearch(ConcatText({prefix, "*.*"}), &search);
    if (!search) return;
    node->known_id =
        search->GetFolderId(&node->id) || platform_.GetFolderId(node->read_path, &node->id);
    if (node->known_id) {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!owners_.emplace(node->id, node).second) return;  // read by another path
    }
    node->read = true;
    DirEntry entry;
    while (search->Next(&entry)) {
      if (entry.name.empty()) continue;
      if (entry.is_folder) {
        if (IsDotOrDotDot(entry.name)) continue;
        auto child = std::make_unique<Node>();
        child->read_path = ConcatText({prefix, entry.name});
        child->pruned = exclude_.ExcludesFolderName(entry.name);
        child->name = std::move(entry.name);
        node->children.push_back(std::move(child));
      } else {
        node->files.push_back(std::move(entry.name));
        node->regular.push_back(entry.known_regular);
      }
    }
    node->problem = search->status();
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
    return owners_.at(node->id);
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
    auto enter = [&](Node* node, Text folder) {
      if (node != root && !exclude_.empty()) {
        const int pattern = exclude_.Match(true, node->name, Relative(folder));
        if (pattern >= 0) {
          ++listing_->excluded.folders[static_cast<size_t>(pattern)];
          return;
        }
      }
      Status problem = node->problem;
      Node* content = ContentFor(node, ids_on_path, &problem);
      if (content == nullptr) {
        AddProblem(std::move(folder), std::move(problem));
        return;
      }
      Text prefix = FolderPrefix(platform_, folder);
      if (content->read) ++listing_->folders;
      EmitFiles(content, prefix);
      if (!content->problem.ok()) AddProblem(std::move(folder), content->problem);
      if (content->known_id) ids_on_path.push_back(content->id);
      path.push_back({content, std::move(prefix), 0});
    };
    enter(root, root_path);
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next_child < top.content->children.size()) {
        Node* child = top.content->children[top.next_child++].get();
        enter(child, ConcatText({top.prefix, child->name}));
        continue;
      }
      // Done with this folder. Its nodes stay: through links, a folder's content may be listed
      // under a path that lies inside one of its own subfolders, still being listed. The file
      // names, the bulk of it all, are gone already.
      if (top.content->known_id) ids_on_path.pop_back();
      path.pop_back();
      if (!path.empty()) platform_.PumpEvents();
    }
  }

  void EmitFiles(Node* node, const Text& prefix) {
    for (size_t i = 0; i < node->files.size(); ++i) {
      Text path = ConcatText({prefix, node->files[i]});
      if (!exclude_.empty()) {
        const int pattern = exclude_.Match(false, node->files[i], Relative(path));
        if (pattern >= 0) {
          ++listing_->excluded.files[static_cast<size_t>(pattern)];
          continue;
        }
      }
      listing_->files.push_back(std::move(path));
      listing_->known_regular.push_back(node->regular[i]);
      platform_.PumpEvents();
    }
    node->files = TextList();
  }

  // The part of a listed path below the scanned folder.
  std::string_view Relative(std::string_view path) const {
    return path.size() > root_prefix_size_ ? path.substr(root_prefix_size_) : std::string_view();
  }

  void AddProblem(Text folder, Status problem) {
    listing_->problems.push_back(
        ListingProblem{listing_->files.size(), std::move(folder), std::move(problem)});
  }

  Platform& platform_;
  ScanListing* const listing_;
  const unsigned threads_;
  const ExcludeRules& exclude_;
  size_t root_prefix_size_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Node*> pending_;
  size_t outstanding_ = 0;  // folders pending or being read
  // The node that read each folder; written while reading, then only read.
  std::unordered_map<FolderId, Node*, FolderIdHash> owners_;
  // Folders listed so far, while the list is put together.
  std::unordered_set<FolderId, FolderIdHash> entered_;
};

}  // namespace

Text FindEntry(Platform& platform, const Text& search_path, EntryKind kind, SearchHandle* handle) {
  if (!search_path.empty()) {
    handle->search.reset();
    (void)platform.StartSearch(search_path, &handle->search);  // the reference walk says nothing
  }
  if (!handle->search) return Text();
  DirEntry entry;
  while (handle->search->Next(&entry)) {
    if (entry.is_folder == (kind == EntryKind::kFolders) && !entry.name.empty()) {
      return std::move(entry.name);
    }
  }
  handle->search.reset();
  return Text();
}

int64_t EnumerateFiles(Platform& platform, const Text& folder, const Text& patterns,
                       TextList* list) {
  const Text copy = folder;
  Walker(platform, patterns, list).Level(copy);
  return static_cast<int64_t>(list->size());
}

void ListFilesForScan(Platform& platform, const Text& folder, ScanListing* listing,
                      unsigned threads, const ExcludeRules& exclude) {
  const Text copy = folder;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  OnePassWalker(platform, listing, threads, exclude).Walk(copy);
}

}  // namespace quarnel
