#include "engine/walk/list_assembler.h"

#include <exception>
#include <new>
#include <utility>

namespace quarnel {

ListAssembler::ListAssembler(Platform& platform, const Text& root_folder,
                             const ExcludeRules& exclude, FolderReaders& readers)
    : platform_(platform), root_folder_(root_folder), exclude_(exclude), readers_(readers) {
  excluded_.files.assign(exclude.files.size(), 0);
  excluded_.folders.assign(exclude.folders.size(), 0);
  // Room for the problem that ends the list when memory runs out, made while there is some.
  (void)problems_.Append(0);
  no_memory_ = ListingProblem{0, root_folder_, MakeStatus(Status::Code::kOutOfMemory)};
}

void ListAssembler::PublishTo(ListPublished published) { published_ = std::move(published); }

// Pre-order without recursion: a deep tree must not run a worker's stack out.
void ListAssembler::Assemble(FolderNode* root) {
  try {
    root_prefix_size_ = FolderPrefix(platform_, root_folder_).size();
    Enter(root, root_folder_);
    while (!path_.empty() && !ended_ && !readers_.stopped()) {
      Frame& top = path_.back();
      if (top.next_child < top.content->children.size()) {
        FolderNode* child = top.content->children[top.next_child++].get();
        EnterSubfolder(child, ConcatText({top.prefix, child->name}));
        continue;
      }
      // Done with this folder. Its nodes stay: through links, a folder's content may be listed
      // under a path that lies inside one of its own subfolders, still being listed; and the
      // list points into their names.
      if (top.content->known_id) ids_on_path_.pop_back();
      path_.pop_back();
      if (!path_.empty()) platform_.PumpEvents();
    }
  } catch (const std::exception&) {
    EndForWantOfMemory(path_.empty() ? nullptr : &path_.back().prefix);
  }
}

// A subfolder that exclude leaves out is only counted, and not read; a link not followed is
// told at its place.
void ListAssembler::EnterSubfolder(FolderNode* node, Text folder) {
  if (!exclude_.empty()) {
    const ExcludedBy by = exclude_.Match(true, node->name, Relative(folder));
    if (by) {
      excluded_.Add(by);
      readers_.Skip(node);
      return;
    }
  }
  if (node->link_not_followed) {
    AddProblem(std::move(folder), MakeStatus(Status::Code::kLinkNotFollowed));
    return;
  }
  Enter(node, std::move(folder));
}

void ListAssembler::Enter(FolderNode* node, Text folder) {
  readers_.AwaitRead(node);
  if (node->problem.code() == Status::Code::kOutOfMemory) {
    AddProblem(std::move(folder), node->problem);
    ended_ = true;
    return;
  }
  // Never read, nor made the owner of its identity: nothing to compare with.
  if (node->problem.code() == Status::Code::kOtherFileSystem) {
    AddProblem(std::move(folder), node->problem);
    return;
  }
  Status problem = node->problem;
  FolderNode* content = ContentFor(node, &problem);
  if (content == nullptr) {
    AddProblem(std::move(folder), std::move(problem));
    return;
  }
  List(content, std::move(folder));
}

// The node whose content is listed for node, or null (with the problem set) when node's folder
// is not to be entered here: a cycle, or listed already under an earlier path.
FolderNode* ListAssembler::ContentFor(FolderNode* node, Status* problem) {
  if (!node->known_id) return node;  // nothing to compare: as the plain walk, by the OS alone
  for (const FolderId& id : ids_on_path_) {
    if (id == node->id) {
      *problem = MakeStatus(Status::Code::kLinkCycle);
      return nullptr;
    }
  }
  if (!entered_.insert(node->id).second) {
    *problem = MakeStatus(Status::Code::kAlreadyScanned);
    return nullptr;
  }
  FolderNode* owner = readers_.Owner(node->id);
  readers_.AwaitRead(owner);  // it may still be reading the folder
  return owner;
}

// Lists the folder's files, its problem after them, and makes it the folder whose subfolders
// are entered next.
void ListAssembler::List(FolderNode* content, Text folder) {
  Text prefix = FolderPrefix(platform_, folder);
  if (content->read) ++folders_;
  ListFiles(content, prefix);
  ListLinksNotFollowed(content, prefix);
  if (!content->problem.ok()) {
    ended_ = content->problem.code() == Status::Code::kOutOfMemory;
    AddProblem(std::move(folder), content->problem);
    if (ended_) return;
  }
  if (content->known_id) ids_on_path_.push_back(content->id);
  path_.push_back({content, std::move(prefix), 0});
  Publish(false);
}

void ListAssembler::ListFiles(FolderNode* content, const Text& prefix) {
  const PackedNames& names = content->files;
  if (names.empty()) return;
  const uint32_t folder = files_.AddFolder(prefix, &names);
  for (uint32_t at = 0; at != names.end(); at = names.Next(at)) {
    if (!exclude_.empty()) {
      const std::string_view name = names.Name(at);
      const ExcludedBy by = exclude_.Match(false, name, Relative(ConcatText({prefix, name})));
      if (by) {
        excluded_.Add(by);
        continue;
      }
    }
    files_.AddFile(folder, at);
    platform_.PumpEvents();
  }
}

// Files reached through links that the walk does not follow: told after the folder's files, or
// left out as any file is.
void ListAssembler::ListLinksNotFollowed(FolderNode* content, const Text& prefix) {
  for (const Text& name : content->links) {
    Text path = ConcatText({prefix, name});
    const ExcludedBy by =
        exclude_.empty() ? ExcludedBy() : exclude_.Match(false, name, Relative(path));
    if (by) {
      excluded_.Add(by);
    } else {
      AddProblem(std::move(path), MakeStatus(Status::Code::kLinkNotFollowed), false);
    }
  }
}

void ListAssembler::AssembleFiles(const TextList& paths) {
  try {
    // Every name first: the names may move while they grow, and nobody reads them before the
    // list is published.
    std::vector<std::pair<size_t, uint32_t>> cuts;
    cuts.reserve(paths.size());
    for (const Text& path : paths) {
      // Split after the last separator, so that the listed path is the operand byte for byte.
      size_t cut = path.size();
      while (cut > 0 && path[cut - 1] != kPathSeparator && path[cut - 1] != '/') --cut;
      cuts.emplace_back(cut, given_names_.Add(std::string_view(path).substr(cut), false));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      files_.AddFile(files_.AddFolder(paths[i].substr(0, cuts[i].first), &given_names_),
                     cuts[i].second);
    }
  } catch (const std::bad_alloc&) {
    EndForWantOfMemory(nullptr);
  }
}

void ListAssembler::Publish(bool done) {
  if (!done && problems_published_.load(std::memory_order_relaxed) == problem_count_ &&
      files_.size() == files_.added()) {
    return;
  }
  problems_published_.store(problem_count_, std::memory_order_release);
  files_.Publish();
  if (published_) published_(files_.size(), done);
}

// The part of a listed path below the scanned folder.
std::string_view ListAssembler::Relative(std::string_view path) const {
  return path.size() > root_prefix_size_ ? path.substr(root_prefix_size_) : std::string_view();
}

// Whole or not at all; and the slot after it is made ready for EndForWantOfMemory.
void ListAssembler::AddProblem(Text folder, Status problem, bool is_folder) {
  (void)problems_.Append(problem_count_ + 1);
  problems_[problem_count_] =
      ListingProblem{files_.added(), std::move(folder), std::move(problem), is_folder};
  ++problem_count_;
}

void ListAssembler::EndForWantOfMemory(const Text* prefix) noexcept {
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

}  // namespace quarnel
