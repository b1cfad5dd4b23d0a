// The listing's folder readers: the tree of folders as read, each folder read once (files and
// subfolders from the same pass), on the list's own thread and on helper threads that read ahead.
#ifndef QUARNEL_ENGINE_WALK_FOLDER_READERS_H_
#define QUARNEL_ENGINE_WALK_FOLDER_READERS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/walk/exclude.h"
#include "engine/walk/file_list.h"

namespace quarnel {

// The folder plus a separator. Not by the last byte alone: a folder named with a character whose
// second byte is 0x5C (淺 in GBK) still needs its separator, or its search would list the parent.
Text FolderPrefix(Platform& platform, const Text& folder);

struct FolderIdHash {
  size_t operator()(const FolderId& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// One folder as found in its parent's reading, and what reading it found. Its name and subfolder
// nodes are set when it is found; the rest by the thread that reads it, and readable by others
// once FolderReaders::AwaitRead has returned for it. Nodes never move: the list points into their
// names.
class FolderNode {
 public:
  Text name;  // in its parent; empty for the top folder
  FolderId id;
  bool known_id = false;
  bool read = false;  // this node read the folder: its content below is the folder's
  PackedNames files;  // in read order
  // Names of the links to files (or to nothing) that the walk does not follow, in read order.
  std::vector<Text> links;
  // A link to a folder that the walk does not follow: never read.
  bool link_not_followed = false;
  std::vector<std::unique_ptr<FolderNode>> children;  // in read order
  Status problem;  // why the folder was not read, or not to its end

 private:
  friend class FolderReaders;
  enum : uint8_t { kUnread, kReading, kRead };

  Text read_path;  // where it is read when its parent is not kept open; dropped once read
  FolderNode* parent = nullptr;  // the node whose reading found it; null for the top folder
  bool pruned = false;           // left out by name, or a link not followed: never read
  std::atomic<uint8_t> state{kUnread};
  // The folder's search, kept open while subfolders found in it are still to be opened (each
  // is looked up by name in it), and how many are.
  std::unique_ptr<DirectorySearch> kept;
  std::atomic<size_t> unopened{0};
};

// Owns the tree of folders as read, the queue of folders waiting to be read, the helper threads
// that read them ahead (the first in list order first), the folders' identities (each folder is
// read once, by whichever thread gets there first, whatever path reached it) and the searches
// kept open for subfolders to be opened by name in their parent, within the platform's budget of
// open folders.
//
// Which path read a folder must not show: a subfolder is opened by its name in the folder that
// was read, kept open until its subfolders are, so that no lookup follows more than its own links
// (the OS refuses a path through too many, and the path a thread happened to read by may run
// through hundreds).
//
// A reader that runs out of memory marks its folder so (the list ends there) and stops the
// reading ahead; nothing is thrown out of a helper.
//
// Threads: Begin, AwaitRead, Owner, Skip and Finish on the walk's thread (the one that puts the
// list together); AddHelpers and Stop on any thread.
class FolderReaders {
 public:
  // one_file_system: a folder on another device than the top one's is not read; its node's
  // problem says so (kOtherFileSystem). follow_links false: a link found in a folder is not
  // followed (FolderNode::links, link_not_followed).
  FolderReaders(Platform& platform, const ExcludeRules& exclude, unsigned helpers,
                bool one_file_system = false, bool follow_links = true);
  // Stops and joins the helpers if Finish has not.
  ~FolderReaders();
  FolderReaders(const FolderReaders&) = delete;
  FolderReaders& operator=(const FolderReaders&) = delete;

  // The top folder's node, queued for the helpers when keep_queue (a scan may add them later)
  // and the helpers asked for started; null when there is no memory for it.
  FolderNode* Begin(const Text& folder, bool keep_queue);
  // Starts up to n more helper threads while the walk goes on. A thread that cannot be had
  // leaves its part to the others.
  void AddHelpers(unsigned n);
  // Ends the reading early.
  void Stop();
  bool stopped();
  // Stops the reading and waits for the helpers.
  void Finish();

  // Returns once the node's folder has been read, by this thread if nobody has begun to.
  void AwaitRead(FolderNode* node);
  // The node that read the folder of a read node whose identity is known.
  FolderNode* Owner(const FolderId& id);
  // The list leaves the node's folder out: it will not be read, and its parent need not stay
  // open for it.
  void Skip(FolderNode* node);

 private:
  void Help();
  bool ReadIfUnread(FolderNode* node);
  void QueueChildren(FolderNode* node);
  void Read(FolderNode* node);
  Status OpenFolder(FolderNode* node, Text* prefix, std::unique_ptr<DirectorySearch>* search);
  bool Claim(FolderNode* node, DirectorySearch* search);
  size_t ReadEntries(FolderNode* node, const Text& prefix, DirectorySearch* search);
  void KeepForSubfolders(FolderNode* node, size_t to_open,
                         std::unique_ptr<DirectorySearch>* search);
  void Opened(FolderNode* node);

  Platform& platform_;
  const ExcludeRules& exclude_;
  const unsigned helpers_wanted_;
  const bool one_file_system_;
  const bool follow_links_;
  // The tree as read; it lives as long as the list, which points into its names.
  std::unique_ptr<FolderNode> root_;
  bool helping_ = false;  // helpers may read: a queue is kept; set before anything is read
  std::mutex mutex_;
  std::condition_variable ready_;
  bool stop_ = false;
  std::vector<FolderNode*> pending_;
  bool short_of_memory_ = false;  // a reader ran out: no more reading ahead
  // Searches kept open for their subfolders, and how many may be.
  std::atomic<size_t> kept_count_{0};
  size_t keep_limit_ = 0;
  std::mutex helpers_mutex_;  // held while helpers are added or joined
  std::vector<std::thread> helpers_;
  // The node that read each folder.
  std::unordered_map<FolderId, FolderNode*, FolderIdHash> owners_;
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_WALK_FOLDER_READERS_H_
