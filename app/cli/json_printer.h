// quarnel-scan --json: one JSON object per line (JSON Lines), in list order: a "hit" record for
// each hit, a "skipped" record for each file or folder not examined, then one "summary".
//
// Paths and signatures are bytes. Each is written as {"text": "..."} when it has a UTF-8 form
// (a path: Platform::ToUtf8, so on Windows its ANSI code page characters; a signature: its bytes
// are UTF-8 already), else as {"bytes": "BASE64"}, the exact bytes.
#ifndef QUARNEL_APP_CLI_JSON_PRINTER_H_
#define QUARNEL_APP_CLI_JSON_PRINTER_H_

#include <string>

#include "app/cli/printer.h"

namespace quarnel {

class JsonPrinter final : public Printer {
 public:
  // platform and out must outlive the printer.
  JsonPrinter(const Platform& platform, RecordOutput* out) : platform_(platform), out_(*out) {}

  bool WantsHitDetails() const override { return true; }
  // {"type":"hit","path":P,"signature":{"index":N,"text":S},"offset":N,"line":N}; without
  // details "signature" is null and offset and line are left out. Then "sha256" (null when it
  // could not be had) and, with --baseline, "baseline": "new", "changed" or "unchanged". A rule's
  // hit has "signature": null, its match's offset and line, and after the rest "rule": ID,
  // "layer": the decoders' chain or null for the file itself, and "text": the matched text as a
  // signature is written.
  void Hit(const Text& path, const HitDetails* details, const HitMarks& marks) override;
  // {"type":"cleared","path":P}
  void Cleared(const JsonPath& path) override;
  // {"type":"skipped","path":P,"reason":R,"error":"..."}
  void Skipped(const NotExamined& item, SkipReason reason) override;
  void KnownGood(const Text& path, const std::string& sha256_hex) override;
  void Summary(const RunSummary& summary) override;

 private:
  void Emit(const std::string& line);

  const Platform& platform_;
  RecordOutput& out_;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_JSON_PRINTER_H_
