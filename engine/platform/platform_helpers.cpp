#include "engine/platform/platform_helpers.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace quarnel {
ByteBuffer ReadWholeFile(Platform& platform, const Text& name, Status* why) {
  return ReadFileStart(platform, name, UINT64_MAX, why);
}

ByteBuffer ReadFileStart(Platform& platform, const Text& name, uint64_t limit, Status* why) {
  Status ignored;
  Status& status = why != nullptr ? *why : ignored;
  status = Status::Ok();
  if (name.empty()) return ByteBuffer();
  std::unique_ptr<ReadableFile> file;
  status = platform.OpenForRead(name, false, &file);
  if (!status.ok()) return ByteBuffer();
  ByteBuffer bytes;
  try {
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(file->Size(), limit)));
    size_t have = 0;
    while (have < bytes.size()) {
      size_t got = 0;
      status = file->Read(bytes.data() + have, bytes.size() - have, &got);
      if (!status.ok()) return ByteBuffer();
      if (got == 0) break;  // shrank since it was opened: keep what was delivered
      have += got;
    }
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    status = MakeStatus(Status::Code::kOutOfMemory);
    return ByteBuffer();
  }
  return bytes;
}

bool LiesWithin(Platform& platform, const Text& path, const Text& folder) {
  FolderId wanted;
  if (!platform.GetFolderId(folder, &wanted)) return false;
  // Each folder above path in turn, by its name: "/a/b/f" asks "/a/b", "/a", then "/".
  std::string_view rest = path;
  for (;;) {
    const size_t cut = rest.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
    if (cut == std::string_view::npos) break;
    const bool root = cut == 0 || (cut == 2 && rest[1] == ':');
    rest = rest.substr(0, root ? cut + 1 : cut);
    FolderId id;
    if (platform.GetFolderId(Text(rest), &id) && id == wanted) return true;
    if (root) return false;
  }
  // A relative path ("f", "b/f") lies in the current folder and in each folder above it, up to
  // the root, its own parent. A drive's own current folder ("C:f") is not looked into.
  if (rest.size() >= 2 && rest[1] == ':') return false;
  Text up = ".";
  FolderId below;
  for (int depth = 0;; ++depth) {
    FolderId id;
    if (!platform.GetFolderId(up, &id)) return false;
    if (id == wanted) return true;
    if (depth > 0 && id == below) return false;
    below = id;
    up = depth == 0 ? Text("..") : ConcatText({up, kPathSeparatorText, ".."});
  }
}

}  // namespace quarnel
