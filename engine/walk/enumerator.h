// The scan's listing: every file below a folder, depth-first, a folder's own files before anything
// of its subfolders, each folder in the order the OS delivers its entries, never sorted. Folders
// are read on several threads (folder_readers.h) and the list is put together, in that order,
// while they are read (list_assembler.h); ScanListingStream wires the two and runs the walk.
#ifndef QUARNEL_ENGINE_WALK_ENUMERATOR_H_
#define QUARNEL_ENGINE_WALK_ENUMERATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/walk/exclude.h"
#include "engine/walk/file_list.h"

namespace quarnel {

// The scan's walk as it goes: the list of EnumerateFiles with "*.*", each folder read once (files
// and subfolders from the same pass) on `threads` threads at once (0: one per core; 1: one
// thread), put together in the reference's order while the folders are still being read. What
// is published of the list is final: the scan may examine it while the walk goes on. Folders
// that could not be read are published at their place, before the files that follow them.
// Files and folders that exclude leaves out are not listed (nor anything below such a folder),
// only counted. PumpEvents is called as the list is put together, on the walk's thread.
//
// Owns the walk: its folder readers, its list assembler and, once started, its thread. Start or
// Run and the destructor on the owner's thread; the rest on the threads each says.
class ScanListingStream {
 public:
  // Tells of more of the list: files() then holds `files` files (file_list.h).
  using Published = ListPublished;

  // files: when not empty, the list holds exactly these, each as given, instead of folder's
  // content (quarnel-scan's file operands; the window lists nothing for a file). one_file_system: a
  // folder on another file system than folder's is not entered, only reported (kOtherFileSystem) at
  // its place. follow_links false: a link found below folder is not followed, only reported
  // (kLinkNotFollowed); a link to a folder at its place, one to a file after its folder's files.
  ScanListingStream(Platform& platform, Text folder, unsigned threads, ExcludeRules exclude,
                    TextList files = {}, bool one_file_system = false, bool follow_links = true);
  // Ends the walk early if it still runs, and waits for its threads.
  ~ScanListingStream();
  ScanListingStream(const ScanListingStream&) = delete;
  ScanListingStream& operator=(const ScanListingStream&) = delete;

  // Walks on a thread of its own; once.
  void Start(Published published);
  // Or walks on the calling thread, returning when the list is whole; once.
  void Run();
  // Adds n threads that read folders ahead, while a walk started with Start() goes on (a cold
  // disk keeps more reads in flight); any thread.
  void AddReaders(unsigned n);

  // The list so far; readable on any thread.
  const FileList& files() const;
  // Problems published so far, in list order; problem(k) for k below it, for one thread at a
  // time.
  size_t problems_published() const;
  ListingProblem& problem(size_t k);
  // Once done: folders whose content was listed, the top one included; what exclude left out.
  uint64_t folders() const;
  const ExcludeCounts& excluded() const;

 private:
  struct Running;
  void Walk(Published published);

  Platform& platform_;
  const Text folder_;
  const unsigned threads_;
  const ExcludeRules exclude_;
  const TextList files_;
  std::unique_ptr<Running> walk_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_ENUMERATOR_H_
