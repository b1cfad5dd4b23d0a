// Reference implementations that the fast code is checked against, and nothing else: the plain
// walk step by step, the whole listing of the scan's walk gathered at once, and the plain scan.
// Only tests and benchmarks link them; the programs never do.
#ifndef QUARNEL_ENGINE_REFERENCE_REFERENCE_H_
#define QUARNEL_ENGINE_REFERENCE_REFERENCE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/walk/enumerator.h"
#include "engine/walk/exclude.h"

namespace quarnel {

enum class EntryKind { kFiles, kFolders };

// One folder level's search for the names one wildcard pattern matches; closed when no search is
// open on it.
struct SearchHandle {
  std::unique_ptr<DirectorySearch> search;
  Text pattern;
};

// Ends any search open on the handle and starts one of the folder's entries whose names pattern
// matches (WildcardMatch: "*.*" matches every name). A folder that cannot be searched leaves the
// handle closed, silently.
void StartFind(Platform& platform, const Text& folder, const Text& pattern, SearchHandle* handle);

// The next name of the wanted kind that the open search finds, or the empty text once it has no
// more (the handle is then closed) or none is open.
Text FindEntry(EntryKind kind, SearchHandle* handle);

// The plain walk, step by step: appends to list the path of every file below folder that one of
// the "|"-separated patterns matches (folder prefix + name; the prefix is the folder plus a
// separator unless its last character already is one). Every subfolder is walked, links to
// folders included; a descent that comes back to a folder already on the current path ends there.
// A folder that cannot be read adds nothing, silently. Calls PumpEvents after every listed file
// and every finished subfolder. Returns the number of entries the list then holds. The scan
// itself lists with ListFilesForScan; this is the reference it is checked against.
int64_t EnumerateFiles(Platform& platform, const Text& folder, const Text& patterns,
                       TextList* list);

struct ScanListing {
  TextList files;
  // Per file: the listing itself said it is a regular file.
  std::vector<bool> known_regular;
  // In list order.
  std::vector<ListingProblem> problems;
  // Folders whose content was listed, the top one included.
  uint64_t folders = 0;
  // What the exclude rules left out, by pattern.
  ExcludeCounts excluded;
};

// The scan's walk, whole: the list of EnumerateFiles with "*.*", each folder read once (files and
// subfolders from the same pass) on `threads` threads at once (0: one per core; 1: the calling
// thread alone), as ScanListingStream gives it. Also tells which folders could not be read, and
// why, and with follow_links false the links not followed. PumpEvents is called as the list is
// put together, on the calling thread.
void ListFilesForScan(Platform& platform, const Text& folder, ScanListing* listing,
                      unsigned threads = 0, const ExcludeRules& exclude = ExcludeRules(),
                      bool one_file_system = false, bool follow_links = true);

// The plain decision for one file: its text (bytes before the first zero byte) holds one of the
// lines of signature_text at a character start. Every faster search must agree with it.
// ignore_case: ASCII letters match either case, as FoldCase of both sides would have it.
bool PlainHasSignature(std::string_view file_bytes, std::string_view signature_text,
                       bool ignore_case = false);

// The plain scan, written out step by step: EnumerateFiles with "*.*", then for each path in list
// order ReadWholeFile and PlainHasSignature. Returns the hits in list order.
TextList PlainScan(Platform& platform, const Text& folder, std::string_view signature_text);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_REFERENCE_REFERENCE_H_
