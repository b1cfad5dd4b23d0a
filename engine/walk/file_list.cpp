#include "engine/walk/file_list.h"

#include <algorithm>
#include <stdexcept>

namespace quarnel {

uint32_t PackedNames::Add(std::string_view name, bool known_regular) {
  // No file system gives names this long; the packing could not hold one.
  if (name.size() > 0xFFFF || bytes_.size() + 3 + name.size() > 0xFFFFFFFFu) {
    throw std::length_error("file name too long");
  }
  // All the room first, growing as the string would: a failed allocation then leaves no
  // half-added name behind, whose length would point past the end.
  const size_t needed = bytes_.size() + 3 + name.size();
  if (needed > bytes_.capacity()) bytes_.reserve(std::max(needed, 2 * bytes_.capacity()));
  const auto offset = static_cast<uint32_t>(bytes_.size());
  bytes_.push_back(known_regular ? 1 : 0);
  bytes_.push_back(static_cast<char>(name.size() & 0xFF));
  bytes_.push_back(static_cast<char>(name.size() >> 8));
  bytes_.append(name);
  return offset;
}

std::string_view PackedNames::Name(uint32_t offset) const {
  const auto low = static_cast<unsigned char>(bytes_[offset + 1]);
  const auto high = static_cast<unsigned char>(bytes_[offset + 2]);
  return std::string_view(bytes_).substr(offset + 3, low | (high << 8));
}

Text FileList::Path(size_t i) const {
  const Entry& entry = entries_[i];
  const Folder& folder = folders_[entry.folder];
  return ConcatText({folder.prefix, folder.names->Name(entry.name_offset)});
}

std::string_view FileList::Name(size_t i) const {
  const Entry& entry = entries_[i];
  return folders_[entry.folder].names->Name(entry.name_offset);
}

bool FileList::KnownRegular(size_t i) const {
  const Entry& entry = entries_[i];
  return folders_[entry.folder].names->KnownRegular(entry.name_offset);
}

uint32_t FileList::AddFolder(Text prefix, const PackedNames* names) {
  Folder& folder = folders_.Append(folder_count_);
  folder.prefix = std::move(prefix);
  folder.names = names;
  return static_cast<uint32_t>(folder_count_++);
}

void FileList::AddFile(uint32_t folder, uint32_t name_offset) {
  entries_.Append(added_) = Entry{folder, name_offset};
  ++added_;
}

}  // namespace quarnel
