/*
 * Holds the plain, step-by-step versions of the walk and the scan. Walker goes depth first through
 * the folder tree: it lists each folder's files once per pattern, then goes into its subfolders,
 * keeping the ids of the folders on the current path so that a link cycle ends. StartFind and
 * FindEntry wrap one DirectorySearch with a wildcard filter, and FindEntry closes the handle once
 * the search runs out. ListFilesForScan runs a ScanListingStream to its end and copies its results
 * into the ScanListing. PlainScan chains EnumerateFiles, ReadWholeFile and PlainHasSignature.
 */
#include "engine/reference/reference.h"

#include "engine/base/wildcard.h"
#include "engine/match/signatures.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

bool IsDotOrDotDot(const Text& name) {
  return CompareText(name, ".") == 0 || CompareText(name, "..") == 0;
}

// For example, a folder "a" whose last character is no separator gets "a" plus kPathSeparatorText
// as its prefix.
Text FolderPrefix(Platform& platform, const Text& folder) {
  return platform.EndsWithSeparator(folder) ? folder : ConcatText({folder, kPathSeparatorText});
}

// The plain walk: one search per pattern for the files, then one over every name for the
// subfolders, each walked in turn.
class Walker {
 public:
  Walker(Platform& platform, const Text& patterns, TextList* list)
      : platform_(platform), patterns_(SplitText(patterns, "|")), list_(list) {}

  void Level(const Text& folder) {
    FolderId id;
    const bool known = platform_.GetFolderId(folder, &id);
    // A folder with no id is neither checked nor pushed, so the pop at the end runs only when
    // known is true; that keeps ancestors_ balanced.
    if (known) {
      for (const FolderId& a : ancestors_) {
        if (a == id) return;  // a link led back onto the current path: the walk would never end
      }
      ancestors_.push_back(id);
    }
    const Text prefix = FolderPrefix(platform_, folder);
    SearchHandle handle;
    // Each pattern runs its own search, so with "*.txt|a.*" the file a.txt is appended twice.
    for (const Text& pattern : patterns_) {
      StartFind(platform_, prefix, pattern, &handle);
      for (Text name = FindEntry(EntryKind::kFiles, &handle); !name.empty();
           name = FindEntry(EntryKind::kFiles, &handle)) {
        list_->push_back(ConcatText({prefix, name}));
        platform_.PumpEvents();
      }
    }
    // The handle is reused here; StartFind ends the last file search before it opens this one.
    StartFind(platform_, prefix, "*.*", &handle);
    for (Text name = FindEntry(EntryKind::kFolders, &handle); !name.empty();
         name = FindEntry(EntryKind::kFolders, &handle)) {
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

}  // namespace

void StartFind(Platform& platform, const Text& folder, const Text& pattern, SearchHandle* handle) {
  handle->search.reset();
  handle->pattern = pattern;
  (void)platform.StartSearch(folder, &handle->search);  // the reference walk says nothing
}

Text FindEntry(EntryKind kind, SearchHandle* handle) {
  // A closed handle answers with the empty text, and that ends the callers' loops.
  if (!handle->search) return Text();
  DirEntry entry;
  while (handle->search->Next(&entry)) {
    // Empty names are skipped because the empty text is the end marker.
    if (entry.is_folder == (kind == EntryKind::kFolders) && !entry.name.empty() &&
        WildcardMatch(handle->pattern, entry.name)) {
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
  // The count includes any entries the list held before the call.
  return static_cast<int64_t>(list->size());
}

void ListFilesForScan(Platform& platform, const Text& folder, ScanListing* listing,
                      unsigned threads, const ExcludeRules& exclude, bool one_file_system,
                      bool follow_links) {
  ScanListingStream stream(platform, folder, threads, exclude, {}, one_file_system, follow_links);
  stream.Run();
  const FileList& files = stream.files();
  for (size_t i = 0; i < files.size(); ++i) {
    listing->files.push_back(files.Path(i));
    listing->known_regular.push_back(files.KnownRegular(i));
  }
  // Only problems up to problems_published() are moved out.
  for (size_t k = 0; k < stream.problems_published(); ++k) {
    listing->problems.push_back(std::move(stream.problem(k)));
  }
  listing->folders = stream.folders();
  listing->excluded = stream.excluded();
}

bool PlainHasSignature(std::string_view file_bytes, std::string_view signature_text,
                       bool ignore_case) {
  const Text text = BytesToText(file_bytes);
  const Text file_text = ignore_case ? FoldCase(text) : text;
  for (const Text& line : SplitText(signature_text, kLineBreak)) {
    // Each line is a separate needle, and the first one found decides.
    if (FindInText(file_text, ignore_case ? FoldCase(line) : line) != -1) return true;
  }
  return false;
}

TextList PlainScan(Platform& platform, const Text& folder, std::string_view signature_text) {
  TextList files;
  EnumerateFiles(platform, folder, "*.*", &files);
  TextList hits;
  for (const Text& path : files) {
    if (PlainHasSignature(ReadWholeFile(platform, path), signature_text)) hits.push_back(path);
  }
  return hits;
}

}  // namespace quarnel
