// quarnel-scan's output pieces in process: the printers' records, the reasons a file or folder
// was not examined, and the terminal front end under a scan whose disk lets it down (the faults
// that a run of the binary cannot stage).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/cli/base64.h"
#include "app/cli/json_printer.h"
#include "app/cli/make_printer.h"
#include "app/cli/printer.h"
#include "app/cli/record_output.h"
#include "app/cli/skip_reason.h"
#include "app/cli/terminal_front_end.h"
#include "engine/platform/platform.h"
#include "engine/scan/scan_job.h"
#include "tests/fault_platform.h"
#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using nlohmann::json;
using testing_util::Fault;
using testing_util::FaultPlatform;
using testing_util::ParseJsonLines;
using testing_util::TempDir;

// A temporary file standing in for standard output or standard error.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  // The stream from std::tmpfile is closed here, so each Capture owns one temporary file for its
  // lifetime and cannot be copied usefully.
  ~Capture() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  // Flushes pending writes, rewinds, and reads in 4096-byte chunks until fread returns 0, so
  // everything written so far comes back. The position is left at the end, so later writes append
  // after the text already read.
  std::string Text() const {
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) all.append(buf, n);
    return all;
  }

 private:
  std::FILE* file_;
};

// Paths in an ANSI code page as Windows converts them: GBK's 啊 (B0 A1) has a UTF-8 form, any
// other byte 0x80-0xFF none.
class GbkPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // Returns false on the first high byte that is not part of the pair, with *utf8 left partly
  // filled. So a string holding any such byte has no UTF-8 form at all, even if it also holds a
  // convertible pair.
  bool ToUtf8(std::string_view bytes, std::string* utf8) const override {
    utf8->clear();
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes.substr(i, 2) == "\xB0\xA1") {
        *utf8 += "\xE5\x95\x8A";
        // Skips the pair's second byte, since the pair has already become one character.
        ++i;
      } else if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
        return false;
      } else {
        *utf8 += bytes[i];
      }
    }
    return true;
  }
};

// Covers each padding length: one leftover byte gives two characters plus "==", two give three
// plus "=", three give four with none.
TEST(Base64, StandardAlphabetWithPadding) {
  const struct {
    std::string bytes, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64(c.bytes), c.encoded) << c.bytes;
}

TEST(SkipReason, EachFailureOfAFileAndAFolder) {
  using Code = Status::Code;
  const struct {
    Code code;
    const char* file;
    const char* folder;
  } cases[] = {
      {Code::kPermissionDenied, "permission-denied", "folder-unreadable"},
      {Code::kNotFound, "vanished", "folder-unreadable"},
      {Code::kIoError, "read-error", "folder-unreadable"},
      {Code::kNoSpace, "read-error", "folder-unreadable"},
      {Code::kOutOfMemory, "read-error", "folder-unreadable"},
      {Code::kOther, "read-error", "folder-unreadable"},
      {Code::kNotAFolder, "read-error", "folder-unreadable"},
      {Code::kSpecialFile, "special-file", "folder-unreadable"},
      {Code::kLinkCycle, "link-cycle", "link-cycle"},
      {Code::kAlreadyScanned, "already-scanned", "already-scanned"},
      {Code::kDanglingLink, "dangling-link", "dangling-link"},
      {Code::kLinkNotFollowed, "link-not-followed", "link-not-followed"},
  };
  for (const auto& c : cases) {
    for (const bool is_folder : {false, true}) {
      // Each status code is checked both as a file and as a folder, because most codes name the
      // file's failure but collapse to folder-unreadable for a folder.
      const SkipReason reason = SkipReasonFor({"p", is_folder, MakeStatus(c.code)});
      const std::string want = is_folder ? c.folder : c.file;
      EXPECT_EQ(SkipReasonName(reason), want) << CodeDescription(c.code) << " " << is_folder;
      // Only what could hold a shell and went unread is a blind spot.
      const bool blind = want != "special-file" && want != "link-cycle" &&
                         want != "already-scanned" && want != "dangling-link" &&
                         want != "link-not-followed";
      EXPECT_EQ(LeavesBlindSpot(reason), blind) << want;
    }
  }
}

TEST(LinePrinters, PathsAndSignaturesByTerminator) {
  const HitDetails details{7, "eval(", 12, 3};
  const HitDetails control_signature{0, "a\tb", 0, 1};
  // Each case prints one hit and one skip, then a summary; only the hit may reach the captured
  // output.
  const struct {
    const char* name;
    OutputFormat format;
    bool null_terminate;
    std::string path;
    const HitDetails* details;
    std::string out;
  } cases[] = {
      {"plain", OutputFormat::kPlain, false, "/w/a.php", &details, "/w/a.php\n"},
      {"plain, line break quoted", OutputFormat::kPlain, false, "/w/x\n/p", nullptr,
       "'/w/x'$'\\n''/p'\n"},
      {"plain -0, exact", OutputFormat::kPlain, true, "/w/x\n/p", nullptr,
       std::string("/w/x\n/p\0", 8)},
      {"explain", OutputFormat::kExplain, false, "/w/a.php", &details, "/w/a.php:3:12: eval(\n"},
      {"explain, control bytes quoted", OutputFormat::kExplain, false, "/w/\x1b",
       &control_signature, "'/w/'$'\\033':1:0: 'a'$'\\t''b'\n"},
      {"explain -0, exact", OutputFormat::kExplain, true, "/w/\x1b", &control_signature,
       std::string("/w/\x1b:1:0: a\tb\0", 14)},
      {"explain, file changed before its second read", OutputFormat::kExplain, false, "/w/a.php",
       nullptr, "/w/a.php\n"},
  };
  for (const auto& c : cases) {
    Capture out;
    RecordOutput output(out.file(), false);
    const auto printer = MakePrinter(c.format, c.null_terminate, Platform::Default(), &output);
    // Only the explain format asks the scan for hit details.
    EXPECT_EQ(printer->WantsHitDetails(), c.format == OutputFormat::kExplain) << c.name;
    printer->Hit(c.path, c.details, {});
    printer->Skipped({"/w/pipe", false, MakeStatus(Status::Code::kSpecialFile)},
                     SkipReason::kSpecialFile);
    printer->Summary(RunSummary());
    output.Flush();
    EXPECT_EQ(out.Text(), c.out) << c.name;  // skips and summary go to standard error alone
  }
}

TEST(JsonPrinter, RecordShapes) {
  GbkPlatform platform(Platform::Default());
  Capture out;
  RecordOutput output(out.file(), false);
  JsonPrinter printer(platform, &output);
  const HitDetails details{2, "eval(", 40, 3};
  const std::string digest(64, 'a');
  // The path's byte pair has a UTF-8 form under GbkPlatform, so it is written as text.
  printer.Hit("/w/\xB0\xA1.php", &details, {digest, std::nullopt});
  // The trailing lone byte leaves the whole signature without a UTF-8 form, even though its first
  // pair converts, so it goes out as bytes.
  const HitDetails gbk_signature{0, "\xB0\xA1\xB0", 0, 1};
  printer.Hit("/w/\xC4.php", &gbk_signature, {});
  printer.Hit("/w/changed.php", nullptr, {});
  // The OS message holds bytes that GbkPlatform cannot convert, so the record falls back to the
  // code's plain description.
  printer.Skipped({"/w/locked", false, Status(Status::Code::kPermissionDenied, 13, "\xB7\xC3")},
                  SkipReason::kPermissionDenied);
  RunSummary summary;
  summary.stats.hits = 3;
  summary.skipped[static_cast<size_t>(SkipReason::kPermissionDenied)] = 1;
  summary.signature_hits = {1, 0, 1};
  // A finding's third field is its other line; 0 shows up as null in the record, as checked below.
  summary.findings = {{SignatureFinding::Kind::kDuplicate, 3, 1},
                      {SignatureFinding::Kind::kEmptyLine, 4, 0}};
  printer.Summary(summary);
  output.Flush();

  const std::string text = out.Text();
  // The documented shape, key order included.
  EXPECT_EQ(
      text.substr(0, text.find('\n')),
      std::string(R"({"type":"hit","path":{"text":"/w/啊.php"},)") +
          R"("signature":{"index":2,"text":{"text":"eval("}},"offset":40,"line":3,"sha256":")" +
          digest + R"("})");
  const std::vector<json> lines = ParseJsonLines(out.Text());
  // Three hits, one skip and the summary, one record per line.
  ASSERT_EQ(lines.size(), 5u) << text;
  // No UTF-8 form: the exact bytes, for a path and a signature alike.
  EXPECT_EQ(lines[1]["path"], json({{"bytes", Base64("/w/\xC4.php")}}));
  EXPECT_EQ(lines[1]["signature"]["text"], json({{"bytes", Base64("\xB0\xA1\xB0")}}));
  // Details could not be had: no signature, and no offset or line to mislead.
  EXPECT_TRUE(lines[2]["signature"].is_null());
  EXPECT_FALSE(lines[2].contains("offset"));
  EXPECT_FALSE(lines[2].contains("line"));
  // An OS message without a UTF-8 form gives way to the plain description.
  EXPECT_EQ(lines[3], json::parse(R"({"type":"skipped","path":{"text":"/w/locked"},
                                      "reason":"permission-denied","error":"permission denied"})"));

  const json& s = lines[4];
  EXPECT_EQ(s["type"], "summary");
  EXPECT_EQ(s["hits"], 3);
  ASSERT_EQ(s["skipped"].size(), kSkipReasonCount);  // every reason, none left out for being 0
  for (size_t i = 0; i < kSkipReasonCount; ++i) {
    const std::string name(SkipReasonName(static_cast<SkipReason>(i)));
    // The skip counted above is expected at index 0, so the check relies on kPermissionDenied
    // being the first reason.
    EXPECT_EQ(s["skipped"][name], i == 0 ? 1 : 0) << name;
  }
  // No log was set in the summary, so the key is present but null.
  EXPECT_TRUE(s["log"].is_null());
  EXPECT_EQ(s["signature_hits"], json({1, 0, 1}));
  ASSERT_EQ(s["signature_findings"].size(), 2u);
  EXPECT_EQ(s["signature_findings"][0]["finding"], "duplicate");
  EXPECT_EQ(s["signature_findings"][0]["other_line"], 1);
  EXPECT_TRUE(s["signature_findings"][1]["other_line"].is_null());
  EXPECT_TRUE(s["elapsed_seconds"].is_number());
}

// a.php is a hit; s/c.php vanishes and s/t/e.php fails mid-read, neither of which a run of the
// binary can bring about on purpose.
TEST(TerminalFrontEnd, FilesLostUnderAScanAreNamedCountedAndRecorded) {
  TempDir tmp;
  tmp.Write("w/a.php", "<?php eval($_POST[1]);");
  tmp.Write("w/s/c.php", "<?php eval($_GET[1]);");
  // The signature sits after 4096 filler bytes, and the expected records show this file only as a
  // read error, never as a hit.
  tmp.Write("w/s/t/e.php", std::string(4096, 'x') + "eval(");
  // The last TerminalFrontEnd option decides whether each file not examined is also named on the
  // messages stream; both settings must give the same records and counts.
  for (const bool name_unread : {true, false}) {
    FaultPlatform platform(Platform::Default());
    platform.Inject(tmp.Join("w/s/c.php"), Fault::kVanished);
    platform.Inject(tmp.Join("w/s/t/e.php"), Fault::kReadErrorMidway);
    Capture out, messages;
    RecordOutput output(out.file(), false);
    JsonPrinter printer(platform, &output);
    TerminalFrontEnd terminal({"eval("}, &printer, &output, {messages.file(), false, name_unread});
    ScanJob job(platform, tmp.Join("w"), terminal, ScanSettings{"", 2});
    job.Run();
    output.Flush();

    const std::vector<json> lines = ParseJsonLines(out.Text());
    // Records follow list order: the folder's own file first, then s, then s/t, so the hit comes
    // before the two skips.
    ASSERT_EQ(lines.size(), 3u) << out.Text();
    EXPECT_EQ(lines[0]["signature"]["index"], 0);
    EXPECT_EQ(lines[1]["reason"], "vanished");
    EXPECT_EQ(lines[2]["reason"], "read-error");
    SkipCounts want{};
    want[static_cast<size_t>(SkipReason::kVanished)] = 1;
    want[static_cast<size_t>(SkipReason::kReadError)] = 1;
    EXPECT_EQ(terminal.skipped(), want);
    EXPECT_EQ(terminal.signature_hits(), std::vector<uint64_t>{1});

    RunSummary summary;
    summary.stats = job.stats();
    summary.skipped = terminal.skipped();
    terminal.PrintSummary(summary);
    // One message per lost file, in the same order as the records, each carrying the status
    // description.
    const std::string named =
        "quarnel-scan: not examined: " + tmp.Join("w/s/c.php") + ": no such file or folder\n" +
        "quarnel-scan: not examined: " + tmp.Join("w/s/t/e.php") + ": input/output error\n";
    // The summary line is written in either setting; 1 file examined is a.php, and the two lost
    // files are counted by reason.
    EXPECT_EQ(messages.Text(),
              (name_unread ? named : "") +
                  "quarnel-scan: 1 file examined, 1 hit, 2 not examined (1 vanished, 1 read "
                  "error), log: none\n");
  }
}

// Output that cannot be written closes the front end, which ends the scan at the next file.
TEST(TerminalFrontEnd, FailedOutputEndsTheScan) {
  TempDir tmp;
  for (int i = 0; i < 50; ++i) tmp.Write("w/f" + std::to_string(i) + ".php", "eval(");
  // Every write to /dev/full fails, so the first record the printer flushes cannot be written.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  RecordOutput output(full, true);
  const auto printer = MakePrinter(OutputFormat::kPlain, false, Platform::Default(), &output);
  Capture messages;
  TerminalFrontEnd terminal({"eval("}, printer.get(), &output, {messages.file(), false, true});
  ScanJob job(Platform::Default(), tmp.Join("w"), terminal, ScanSettings{"", 2});
  job.Run();
  // The failed write marks the output as failed and closes the terminal front end, which the scan
  // looks at before the next file.
  EXPECT_EQ(output.state(), RecordOutput::State::kFailed);
  EXPECT_TRUE(terminal.IsClosed());
  // Although each of the 50 files holds the signature, only one hit is counted before the closed
  // front end ends the scan.
  EXPECT_EQ(job.stats().hits, 1u);
  std::fclose(full);
}

}  // namespace
}  // namespace quarnel
