// The signature lines quarnel-scan searches for, and what the check of them finds. The lines are
// used exactly as given: the check only tells.
#ifndef QUARNEL_APP_CLI_SIGNATURE_LIST_H_
#define QUARNEL_APP_CLI_SIGNATURE_LIST_H_

#include <memory>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/record_output.h"
#include "engine/base/text.h"
#include "engine/match/signature_check.h"

namespace quarnel {

class PatternSet;
class Platform;

struct SignatureList {
  // The lines of each -f FILE in turn as the window's box would hold them (a file's last line is
  // never joined to the next file's first), then each -e as one line whatever its bytes; the
  // window's defaults when neither is given.
  TextList lines;
  // The regular expressions, after the lines in the list: each --regex-file's in turn, then each
  // --regex; where each came from ("rules.regex:12", "--regex"), for messages.
  TextList patterns;
  std::vector<std::string> pattern_sources;
  bool ignore_case = false;
  // The lines and patterns compiled as the scan searches them (null without patterns): checked
  // here, then searched with.
  std::shared_ptr<const PatternSet> compiled;
  // A zero byte in a FILE comes first, then CheckSignatureLines' findings.
  std::vector<SignatureFinding> findings;
  bool zero_byte = false;
  std::string zero_byte_file;  // the first FILE with one (its line counts in that file)
  bool utf16 = false;          // that FILE starts with a UTF-16 byte-order mark
};

// False, told on standard error, when FILE cannot be read, or a pattern is refused (naming
// FILE:LINE and Vectorscan's reason). The patterns are compiled with -i and --thorough as given.
bool LoadSignatureList(Platform& platform, const Options& options, SignatureList* list);

// "line 3: the same as line 1"; a zero byte in a UTF-16 file says that it is UTF-16.
std::string DescribeListFinding(const SignatureList& list, const SignatureFinding& finding);

// --check-signatures: one line per finding on out, or one saying there is none. Returns the
// exit status.
int ReportSignatureCheck(const SignatureList& list, RecordOutput* out);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_SIGNATURE_LIST_H_
