#include "app/cli/signature_list.h"

#include <algorithm>
#include <iostream>

#include "app/cli/input_file.h"
#include "engine/base/shell_quote.h"
#include "engine/match/signatures.h"
#include "engine/scan/file_ops.h"

namespace quarnel {
namespace {

// Where the signature lines were to come from, for the message that none came.
std::string NoSignatureWhere(const Options& options) {
  std::string where;
  for (const std::string& file : options.signature_files) {
    if (!where.empty()) where += ", ";
    where += file == "-" ? std::string("standard input") : QuoteForDisplay(file);
  }
  if (!where.empty()) {
    where += options.signature_files.size() == 1 ? " holds" : " hold";
    where += " no signature line";
  }
  if (!options.extra_signatures.empty()) {
    where += where.empty() ? "every -e line is empty" : " and every -e line is empty";
  }
  return where;
}

}  // namespace

bool LoadSignatureList(Platform& platform, const Options& options, SignatureList* list) {
  *list = SignatureList();
  if (options.signature_files.empty() && options.extra_signatures.empty()) {
    list->lines = SplitText(kDefaultSignatureText, kLineBreak);
  }
  for (const std::string& file : options.signature_files) {
    ByteBuffer bytes;
    const Status read = ReadInputFile(platform, file, &bytes);
    if (!read.ok()) {
      std::cerr << "quarnel-scan: " << QuoteForDisplay(file)
                << ": cannot read the signature file: " << read.ToString() << "\n";
      return false;
    }
    SignatureFinding zero;
    bool utf16 = false;
    if (!list->zero_byte && FindZeroByte(bytes, &zero, &utf16)) {
      list->zero_byte = true;
      list->zero_byte_file = file;
      list->utf16 = utf16;
      list->findings.push_back(zero);
    }
    const TextList lines = SplitText(SignatureTextFromFile(bytes), kLineBreak);
    list->lines.insert(list->lines.end(), lines.begin(), lines.end());
  }
  list->lines.insert(list->lines.end(), options.extra_signatures.begin(),
                     options.extra_signatures.end());
  // Without one non-empty line a scan could only flag every file or none: neither is what was
  // asked for, and no hit would read as an all-clear. A zero byte that cut the text is told as
  // such instead.
  const bool some_signature = std::any_of(list->lines.begin(), list->lines.end(),
                                          [](const Text& line) { return !line.empty(); });
  if (!some_signature && !list->zero_byte) {
    std::cerr << "quarnel-scan: no signature: " << NoSignatureWhere(options) << "\n";
    return false;
  }
  for (const SignatureFinding& finding : CheckSignatureLines(list->lines)) {
    list->findings.push_back(finding);
  }
  return true;
}

std::string DescribeListFinding(const SignatureList& list, const SignatureFinding& finding) {
  std::string text = DescribeFinding(finding);
  if (finding.kind == SignatureFinding::Kind::kZeroByte && list.utf16) {
    text += " (the file is UTF-16: it starts with a UTF-16 byte-order mark; save it as UTF-8)";
  }
  return text;
}

int ReportSignatureCheck(const SignatureList& list, RecordOutput* out) {
  for (const SignatureFinding& finding : list.findings) {
    out->Write(DescribeListFinding(list, finding) + "\n");
    out->EndRecord();
  }
  if (list.findings.empty()) {
    out->Write("no finding in " + std::to_string(list.lines.size()) + " signature lines\n");
  }
  out->Flush();
  if (!out->ok()) return kExitError;
  return list.findings.empty() ? kExitNoHit : kExitHit;
}

}  // namespace quarnel
