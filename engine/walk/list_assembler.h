// The listing's assembler: the list put together from the folders as they are read, in the plain
// walk's order (a folder's files, then each subfolder's whole listing in read order).
#ifndef QUARNEL_ENGINE_WALK_LIST_ASSEMBLER_H_
#define QUARNEL_ENGINE_WALK_LIST_ASSEMBLER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/walk/exclude.h"
#include "engine/walk/file_list.h"
#include "engine/walk/folder_readers.h"

namespace quarnel {

// Owns the list and what it tells: the files listed, the problems at their places in list order,
// what exclude left out, how many folders were listed, and when each part is published. It walks
// the tree the readers read, depth-first, waiting for a folder only when the list gets to it, so
// a folder's place in the list is settled as soon as it and the folders before it are read.
//
// Links may reach one folder by many paths: a web of them would be listed once per path, which
// grows without bound. So each folder (by its identity on disk) is listed once, under the first
// path that reaches it in list order, with the content its reader found; every later path to it
// is reported as not entered, and a path back onto a folder it lies in as a cycle.
//
// Memory that runs out ends the list where it did, with a problem that says so, in a slot made
// ready while there was memory; what was published stays whole.
//
// Threads: PublishTo, Assemble, EndForWantOfMemory and Publish on the walk's thread, which calls
// PumpEvents and the Published callback; files() and problems_published() on any thread;
// problem(k), for k below problems_published(), on one thread at a time; folders() and
// excluded() once the walk has ended.
class ListAssembler {
 public:
  ListAssembler(Platform& platform, const Text& root_folder, const ExcludeRules& exclude,
                FolderReaders& readers);
  ListAssembler(const ListAssembler&) = delete;
  ListAssembler& operator=(const ListAssembler&) = delete;

  // Whom Publish tells; none when empty.
  void PublishTo(ListPublished published);
  // Lists the tree from the top folder's node until its end, a folder that memory ran out for,
  // or the readers being stopped.
  void Assemble(FolderNode* root);
  // Lists these paths, as typed: files given in place of a folder.
  void AssembleFiles(const TextList& paths);
  // Ends the list with "out of memory", named after the folder being listed (its prefix) when
  // there is memory for that, else after the top one; once.
  void EndForWantOfMemory(const Text* prefix) noexcept;
  // Makes the files and problems put together so far readable by the scan; tells it only when
  // there is something new, or the end.
  void Publish(bool done);

  const FileList& files() const { return files_; }
  size_t problems_published() const { return problems_published_.load(std::memory_order_acquire); }
  ListingProblem& problem(size_t k) { return problems_[k]; }
  uint64_t folders() const { return folders_; }
  const ExcludeCounts& excluded() const { return excluded_; }

 private:
  // A folder being listed: the node whose content is listed, its path's prefix, and the next of
  // its subfolders to enter.
  struct Frame {
    FolderNode* content;
    Text prefix;
    size_t next_child;
  };

  void EnterSubfolder(FolderNode* node, Text folder);
  void Enter(FolderNode* node, Text folder);
  FolderNode* ContentFor(FolderNode* node, Status* problem);
  void List(FolderNode* content, Text folder);
  void ListFiles(FolderNode* content, const Text& prefix);
  void ListLinksNotFollowed(FolderNode* content, const Text& prefix);
  void AddProblem(Text folder, Status problem, bool is_folder = true);
  std::string_view Relative(std::string_view path) const;

  Platform& platform_;
  const Text& root_folder_;
  const ExcludeRules& exclude_;
  FolderReaders& readers_;
  ListPublished published_;
  size_t root_prefix_size_ = 0;
  // The folders being listed, top first, and the identities among them; ended_ once memory ran
  // out for a folder.
  std::vector<Frame> path_;
  std::vector<FolderId> ids_on_path_;
  bool ended_ = false;
  // Folders listed so far.
  std::unordered_set<FolderId, FolderIdHash> entered_;
  // What the list holds, and what went wrong on the way, in list order.
  FileList files_;
  StableArray<ListingProblem, 8, 16> problems_;
  size_t problem_count_ = 0;
  // The names of AssembleFiles' list; the list points into them.
  PackedNames given_names_;
  ListingProblem no_memory_;
  bool no_memory_reported_ = false;
  std::atomic<size_t> problems_published_{0};
  uint64_t folders_ = 0;
  ExcludeCounts excluded_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_LIST_ASSEMBLER_H_
