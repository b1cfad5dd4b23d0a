/*
 * Reads an earlier --json output into a map from hit path keys to their digests, then compares
 * this run against it. Load or Parse fills hits_ from the hit records. During the scan, Classify
 * checks each hit and records it in hits_now_. NoteScanned and NoteNotExamined record which
 * operands were walked and what went unread. Cleared reads all of this afterwards to list the
 * earlier hits that this run could have seen but did not find.
 */
#include "app/cli/baseline.h"

#include <nlohmann/json.hpp>

#include "app/cli/base64.h"
#include "engine/platform/platform.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

using Json = nlohmann::json;

// 't' marks a UTF-8 path and 'b' raw bytes, so the same bytes in the two forms remain different
// keys.
std::string MapKey(const JsonPath& path) { return (path.utf8 ? "t" : "b") + path.bytes; }

// MapKey always writes the flag character, so key[0] exists.
JsonPath FromMapKey(const std::string& key) { return {key.substr(1), key[0] == 't'}; }

// The part of path below folder (or, for a file operand, path itself: ""), or false.
bool Below(const std::string& path, const std::string& folder, std::string* relative) {
  // The third case needs a separator right after folder: "/srv/www2/a" is not below "/srv/www",
  // since the character after "/srv/www" is '2'.
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) {
    relative->clear();
    return true;
  }
  // A folder such as "/" already ends in a separator, so "/x" gives "x".
  if (!folder.empty() && IsPathSeparator(folder.back())) {
    *relative = path.substr(folder.size());
    return true;
  }
  if (!IsPathSeparator(path[folder.size()])) return false;
  *relative = path.substr(folder.size() + 1);
  return true;
}

bool IsDigestHex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// {"text": UTF-8} or {"bytes": BASE64}, as the printer writes a path.
bool ReadPath(const Json& value, JsonPath* path) {
  // Exactly one member, so an object holding both "text" and "bytes" is refused.
  if (!value.is_object() || value.size() != 1) return false;
  if (value.contains("text") && value["text"].is_string()) {
    *path = {value["text"].get<std::string>(), true};
    return true;
  }
  if (!value.contains("bytes") || !value["bytes"].is_string()) return false;
  path->utf8 = false;
  return DecodeBase64(value["bytes"].get<std::string>(), &path->bytes);
}

}  // namespace

std::string_view BaselineStateName(BaselineState state) {
  switch (state) {
    case BaselineState::kNew:
      return "new";
    case BaselineState::kChanged:
      return "changed";
    case BaselineState::kUnchanged:
      break;
  }
  // Reached for kUnchanged and for any value outside the enum.
  return "unchanged";
}

bool Baseline::Load(Platform& platform, const Text& name, std::string* error) {
  Status why;
  const ByteBuffer bytes = ReadWholeFile(platform, name, &why);
  // Failure is reported through why, not through the bytes returned.
  if (!why.ok()) {
    *error = "cannot read the baseline: " + why.ToString();
    return false;
  }
  if (!Parse(bytes, error)) {
    *error = "not a quarnel-scan --json output: " + *error;
    return false;
  }
  return true;
}

bool Baseline::Parse(std::string_view text, std::string* error) {
  bool summary = false;
  size_t number = 0;
  // Empty lines are counted too, so the number in an error matches the file's line.
  const bool read = ForEachLine(text, LineEnd::kNewline, [&](std::string_view line) {
    ++number;
    return line.empty() ||
           ReadRecord(line, "line " + std::to_string(number) + ": ", &summary, error);
  });
  if (!read) return false;
  // A scan cut short wrote no summary: its missing hits would all read as new.
  if (!summary) {
    *error = "no summary record (the scan that wrote it did not finish)";
    return false;
  }
  return true;
}

bool Baseline::ReadRecord(std::string_view line, const std::string& where, bool* summary,
                          std::string* error) {
  // Parses without exceptions: text that is not JSON gives a discarded value.
  const Json record = Json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("type") ||
      !record["type"].is_string()) {
    *error = where + "not a JSON record with a \"type\"";
    return false;
  }
  const std::string type = record["type"].get<std::string>();
  // The summary is noted before other types are passed over.
  if (type == "summary") *summary = true;
  // Skipped, known-good and cleared paths were no hits; record types added later say nothing
  // of hits either.
  if (type != "hit") return true;
  JsonPath path;
  if (!record.contains("path") || !ReadPath(record["path"], &path)) {
    *error = where + "a hit without a {\"text\"} or {\"bytes\"} path";
    return false;
  }
  std::string digest;
  // An absent or null sha256 stores "". Classify never finds a digest equal to "", so such an
  // earlier hit always reads as changed.
  if (record.contains("sha256") && !record["sha256"].is_null()) {
    if (!record["sha256"].is_string() || !IsDigestHex(record["sha256"].get<std::string>())) {
      *error = where + "a hit's sha256 is not 64 lowercase hex digits";
      return false;
    }
    digest = record["sha256"].get<std::string>();
  }
  // A bytes path that has a UTF-8 form is the same path as that text.
  std::string utf8;
  // Classify builds keys through Key, which prefers the UTF-8 form, so a stored hit must be
  // converted the same way for the two keys to meet.
  if (!path.utf8 && platform_.ToUtf8(path.bytes, &utf8)) path = {std::move(utf8), true};
  // A path seen twice keeps the digest of its last record.
  hits_[MapKey(path)] = std::move(digest);
  return true;
}

JsonPath Baseline::Key(const Text& native) const {
  JsonPath path;
  if (!platform_.ToUtf8(native, &path.bytes)) path = {native, false};
  return path;
}

BaselineState Baseline::Classify(const Text& path, const std::string& sha256) {
  std::string key = MapKey(Key(path));
  const auto earlier = hits_.find(key);
  // Recorded even when new, so that Cleared passes over every path hit in this run.
  hits_now_.insert(std::move(key));
  if (earlier == hits_.end()) return BaselineState::kNew;
  if (sha256.empty() || earlier->second != sha256) return BaselineState::kChanged;
  return BaselineState::kUnchanged;
}

void Baseline::NoteScanned(const Text& operand, ExcludeRules exclude) {
  scanned_.push_back({Key(operand), std::move(exclude)});
}

void Baseline::NoteNotExamined(const Text& path, bool is_folder) {
  if (is_folder) {
    unread_folders_.push_back(Key(path));
  } else {
    // Unread files are matched by exact key, unread folders by prefix in Cleared.
    unread_files_.insert(MapKey(Key(path)));
  }
}

std::vector<JsonPath> Baseline::Cleared() const {
  std::vector<JsonPath> cleared;
  std::string relative;
  // hits_ is ordered, so the result follows key order: byte paths first, then text paths.
  for (const auto& [key, digest] : hits_) {
    if (hits_now_.count(key) > 0 || unread_files_.count(key) > 0) continue;
    // Compared by their bytes: on POSIX a path's UTF-8 form is those bytes.
    const JsonPath path = FromMapKey(key);
    bool seen = false;
    // An empty relative is the operand itself, which its exclude rules do not judge. One covering
    // operand is enough.
    for (const auto& [operand, exclude] : scanned_) {
      // The walk below its operand left out what lies in a folder it left out, or matched.
      if (Below(path.bytes, operand.bytes, &relative) &&
          (relative.empty() || !exclude.MatchPath(relative, false))) {
        seen = true;
        break;
      }
    }
    // A path inside a folder that went unread, or that is that folder, is not cleared even if an
    // operand covered it.
    for (const JsonPath& folder : unread_folders_) {
      if (seen && Below(path.bytes, folder.bytes, &relative)) seen = false;
    }
    if (seen) cleared.push_back(path);
  }
  return cleared;
}

}  // namespace quarnel
