#include "engine/scan/examiner.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "engine/base/byte_size.h"
#include "engine/platform/platform_helpers.h"

namespace quarnel {
namespace {

// A hit file up to this size is kept in memory while it is hashed, and its deciding line is
// found in the same bytes; a bigger one is read once more for it.
constexpr uint64_t kMaxKeptBytes = 64 * 1024 * 1024;

// A thread keeps at most this much room for the rules' bytes between files: one large file does
// not hold its room for the rest of the scan.
constexpr size_t kKeptRoom = 4 * 1024 * 1024;

}  // namespace

FileOutcome Examiner::Examine(const Text& path, bool known_regular,
                              const ScanSignatures& signatures, ExamineScratch* scratch,
                              FileOpener* opener, const std::atomic<bool>* stop,
                              size_t announced_at) const {
  FileOutcome outcome;
  outcome.generation = signatures.generation;
  // Nothing to find: no need to read.
  if (signatures.matcher.never_matches() && !settings_.rules) return outcome;
  Status status;
  try {
    std::unique_ptr<ReadableFile> file;
    status = announced_at == kNotAnnounced
                 ? opener->Open(path, known_regular, &file)
                 : opener->OpenAnnounced(announced_at, path, known_regular, &file);
    // The size the opening told: a file too large for the user's limit is never read.
    if (status.ok() && settings_.max_file_size > 0 && file->Size() > settings_.max_file_size) {
      status =
          Status(Status::Code::kTooLarge, 0, "larger than " + SizeText(settings_.max_file_size));
    } else if (status.ok()) {
      if (!SearchFile(*file, signatures, scratch, stop, &outcome, &status)) return outcome;
      RuleHit rule_hit;
      const bool by_rule = !outcome.hit && ApplyRules(path, scratch, &outcome, &rule_hit, &status);
      if (outcome.hit && settings_.told &&
          !settings_.told->FirstTime(path, file->OpenedVersion(), settings_.scan)) {
        outcome.hit = false;
        outcome.rule = FileOutcome::kNoRule;
      }
      if (outcome.hit) {
        LookCloser(path, signatures, std::move(file), &scratch->stream,
                   by_rule ? &rule_hit : nullptr, &outcome);
      }
    }
  } catch (const std::bad_alloc&) {
    status = MakeStatus(Status::Code::kOutOfMemory);
  } catch (const std::exception& e) {
    status = Status(Status::Code::kOther, 0, e.what());
  }
  if (!status.ok()) {
    // A file that could not be read to its end reads as empty: no hit.
    outcome.hit = false;
    outcome.error = std::make_unique<Status>(std::move(status));
  }
  return outcome;
}

// Examine's search of the opened file. False when stop was set: the result is never taken. With
// rules, the bytes read are kept for them, and reading goes on past the end of the text (a zero
// byte) while they look.
bool Examiner::SearchFile(ReadableFile& file, const ScanSignatures& signatures,
                          ExamineScratch* scratch, const std::atomic<bool>* stop,
                          FileOutcome* outcome, Status* status) const {
  const FileVersion opened = file.OpenedVersion();
  outcome->file = FolderId{opened.device, opened.id};
  // Like a whole-file read, take the size once: bytes appended meanwhile are not part of it.
  uint64_t left = file.Size();
  MatchStream& stream = scratch->stream;
  RuleBytes* keep = settings_.rules ? &scratch->rule_bytes : nullptr;
  if (keep != nullptr) keep->Begin();
  MatchStream::State state = stream.Begin(signatures.matcher);
  auto reading = [&] {
    return state == MatchStream::State::kGoOn ||
           (keep != nullptr && state == MatchStream::State::kNoHit && keep->Wants());
  };
  while (left > 0 && reading()) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(stream.ChunkSize(), left));
    size_t got = 0;
    *status = file.Read(stream.ChunkBuffer(), want, &got);
    if (!status->ok()) break;
    if (got == 0) break;  // shrank since it was opened: keep what was delivered
    outcome->bytes += got;
    left -= got;
    if (keep != nullptr) keep->Take(stream.ChunkBuffer(), got);
    if (state == MatchStream::State::kGoOn) state = stream.Push(got);
  }
  if (status->ok()) {
    state = stream.End();
    // The search itself could not be had (no memory for its tables or scratch space).
    if (state == MatchStream::State::kError) *status = MakeStatus(Status::Code::kOutOfMemory);
    outcome->hit = state == MatchStream::State::kHit;
  }
  return true;
}

// The rules' verdict on the bytes kept, for a file read whole that no signature hit; true for a
// hit, which then has its rule, and its match located when the hit's details are wanted.
bool Examiner::ApplyRules(const Text& path, ExamineScratch* scratch, FileOutcome* outcome,
                          RuleHit* hit, Status* status) const {
  RuleBytes& kept = scratch->rule_bytes;
  if (!settings_.rules || !status->ok() || !kept.tagged()) return false;
  // Bytes before its first "<?" were passed by: the file is read again for them.
  if (kept.passed_by()) kept.bytes() = ReadFileStart(platform_, path, kMaxRuleBytes, status);
  const RuleVerdict verdict =
      status->ok() ? ExamineRules(*settings_.rules, kept.bytes(), Detailed(), &scratch->rules, hit)
                   : RuleVerdict::kNoHit;
  kept.Release();
  if (verdict == RuleVerdict::kError) *status = MakeStatus(Status::Code::kOutOfMemory);
  if (verdict != RuleVerdict::kHit) return false;
  outcome->hit = true;
  outcome->rule = static_cast<uint32_t>(hit->rule);
  return true;
}

void RuleBytes::Begin() {
  kept_.clear();
  seen_ = 0;
  tagged_ = false;
  passed_ = false;
  last_ = 0;
}

void RuleBytes::Take(const char* data, size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, kMaxRuleBytes - std::min(seen_, kMaxRuleBytes)));
  if (n == 0) return;
  if (!tagged_) {
    // "<?" in these bytes, or across their start.
    tagged_ = (last_ == '<' && data[0] == '?') ||
              std::string_view(data, n).find("<?") != std::string_view::npos;
  }
  last_ = data[n - 1];
  seen_ += n;
  if (!tagged_) {
    passed_ = true;
  } else if (!passed_) {
    kept_.append(data, n);
  }
}

void RuleBytes::Release() {
  if (kept_.capacity() > kKeptRoom) ByteBuffer().swap(kept_);
}

// A hit's digest and known-good verdict, then which line decided, by the plain rules over the
// whole text: hits only pay for them. The bytes hashed are the bytes searched for that line
// when they could be kept; otherwise the file is read once more for it.
void Examiner::LookCloser(const Text& path, const ScanSignatures& signatures,
                          std::unique_ptr<ReadableFile> file, MatchStream* stream,
                          const RuleHit* rule_hit, FileOutcome* outcome) const {
  const bool hashed =
      settings_.hash_hits || (settings_.known_good && !settings_.known_good->empty());
  const bool detailed = Detailed();
  ByteBuffer bytes;
  bool kept = false;
  if (hashed) {
    const FileVersion examined = file->OpenedVersion();
    const bool steady = examined == file->Version();
    // A rule's hit has its details already.
    const bool keep = detailed && rule_hit == nullptr && file->Size() <= kMaxKeptBytes;
    file.reset();
    kept = HashHit(path, signatures, steady ? &examined : nullptr, rule_hit != nullptr, stream,
                   keep ? &bytes : nullptr, outcome);
  }
  file.reset();
  if (!outcome->hit || !detailed) return;
  if (rule_hit != nullptr) return RuleDetails(*rule_hit, outcome);
  Status why;
  if (!kept) bytes = ReadWholeFile(platform_, path, &why);
  if (why.ok()) FindDetails(signatures, bytes, outcome);
}

// Which line decided, by the plain rules over the hit file's bytes; and with the thorough search,
// whether the exact rules find one at all.
void Examiner::FindDetails(const ScanSignatures& signatures, const ByteBuffer& bytes,
                           FileOutcome* outcome) const {
  auto details = std::make_unique<HitDetails>();
  const bool thorough = settings_.thorough;
  const DecidingExtras extras{signatures.ignore_case, &signatures.patterns,
                              signatures.matcher.pattern_set()};
  if (FindDecidingLine(thorough ? bytes : BytesToText(bytes), signatures.lines, details.get(),
                       thorough, extras)) {
    HitDetails exact;
    details->only_thorough =
        thorough && !FindDecidingLine(BytesToText(bytes), signatures.lines, &exact, false, extras);
    outcome->details = std::move(details);
  }
}

// Reads a hit file once more, hashing every byte and searching them again. A verdict rests only on
// bytes that were both searched and hashed, from a file whose version stayed what it was while it
// was examined (examined, null when it moved): otherwise the file stays a hit, without digest.
// A hit by a rule (by_rule) rests on the version alone: its bytes are not searched again.
// keep, when given, gets every byte read, up to kMaxKeptBytes; true when it holds the whole file
// at the version examined.
bool Examiner::HashHit(const Text& path, const ScanSignatures& signatures,
                       const FileVersion* examined, bool by_rule, MatchStream* stream,
                       ByteBuffer* keep, FileOutcome* outcome) const {
  if (examined == nullptr) return false;
  std::unique_ptr<ReadableFile> file;
  if (!platform_.OpenForRead(path, false, &file).ok()) return false;
  std::unique_ptr<Sha256Hasher> hasher = platform_.NewSha256();
  if (!hasher || file->OpenedVersion() != *examined) return false;
  MatchStream::State state = stream->Begin(signatures.matcher);
  if (state == MatchStream::State::kError) return false;
  for (;;) {
    size_t got = 0;
    // The stream's buffer takes every chunk; once it has decided, it only lends its room.
    if (!file->Read(stream->ChunkBuffer(), stream->ChunkSize(), &got).ok()) return false;
    if (got == 0) break;
    hasher->Update(stream->ChunkBuffer(), got);
    // Kept bytes are a saving, never a failure: without room for them the file is read again.
    if (keep != nullptr && keep->size() + got <= kMaxKeptBytes) {
      try {
        keep->append(stream->ChunkBuffer(), got);
      } catch (const std::bad_alloc&) {
        keep = nullptr;
      }
    } else {
      keep = nullptr;
    }
    if (state == MatchStream::State::kGoOn && !by_rule) state = stream->Push(got);
  }
  state = stream->End();
  const bool steady = file->Version() == *examined;
  Sha256Digest digest;
  if ((!by_rule && state != MatchStream::State::kHit) || !steady ||
      !hasher->Finish(digest.data())) {
    return keep != nullptr && steady;
  }
  if (settings_.known_good && settings_.known_good->count(digest) > 0) {
    outcome->known_good = true;
    outcome->hit = false;
  }
  outcome->digest = std::make_unique<Sha256Digest>(digest);
  return keep != nullptr;
}

// A rule's hit told as a hit's details: the rule's id where a signature line would be.
void Examiner::RuleDetails(const RuleHit& hit, FileOutcome* outcome) const {
  auto details = std::make_unique<HitDetails>();
  details->signature_index = HitDetails::kNoSignature;
  details->rule = settings_.rules->rules()[hit.rule].id;
  details->layer = hit.layer;
  details->text = hit.text;
  details->offset = hit.offset;
  details->line = hit.line;
  outcome->details = std::move(details);
}

}  // namespace quarnel
