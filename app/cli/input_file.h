// What quarnel-scan reads whole before it scans: a signature file or a list of files to examine,
// either of them "-" for standard input.
#ifndef QUARNEL_APP_CLI_INPUT_FILE_H_
#define QUARNEL_APP_CLI_INPUT_FILE_H_

#include <string>

#include "engine/base/status.h"
#include "engine/base/text.h"

namespace quarnel {

class Platform;

// The whole of the file, or of standard input for "-".
Status ReadInputFile(Platform& platform, const std::string& name, ByteBuffer* bytes);

// The paths of a --files-from list (one a line: a "\n" ends each, and on Windows a "\r" before
// it goes too) or a --files0-from list (a zero byte ends each). Empty entries name nothing and
// are passed over. False, told on standard error, when the list cannot be read or, one a line,
// holds a zero byte (a list made for --files0-from).
bool ReadFileList(Platform& platform, const std::string& name, bool zero_separated,
                  TextList* paths);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_INPUT_FILE_H_
