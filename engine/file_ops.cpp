#include "engine/file_ops.h"

#include <new>

#include "engine/platform/platform.h"

namespace quarnel {

ByteBuffer ReadWholeFile(Platform& platform, const Text& name, Status* why) {
  Status ignored;
  Status& status = why != nullptr ? *why : ignored;
  status = Status::Ok();
  if (name.empty()) return ByteBuffer();
  std::unique_ptr<ReadableFile> file;
  status = platform.OpenForRead(name, false, &file);
  if (!status.ok()) return ByteBuffer();
  ByteBuffer bytes;
  try {
    bytes.resize(file->Size());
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

bool WriteWholeFile(Platform& platform, const Text& name, std::string_view bytes) {
  return platform.WriteWholeFile(name, bytes).ok();
}

Text ProgramDirectory(Platform& platform) { return platform.ProgramDirectory(); }

Text DefaultLogPath(Platform& platform) {
  return ConcatText(
      {platform.ProgramDirectory(), std::string_view(&kPathSeparator, 1), kLogFileName});
}

}  // namespace quarnel
