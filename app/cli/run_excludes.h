// quarnel-scan's excludes for the whole run: the patterns that are paths from the file system's
// top are told from the others and checked against the operands before anything is scanned, and
// the paths of --files-from lists are matched as they are written.
#ifndef QUARNEL_APP_CLI_RUN_EXCLUDES_H_
#define QUARNEL_APP_CLI_RUN_EXCLUDES_H_

#include <cstddef>
#include <string_view>

#include "engine/base/text.h"
#include "engine/platform/platform.h"
#include "engine/walk/exclude.h"

namespace quarnel {

// The run's rules from --exclude and --exclude-dir, the paths from the top among them told. A path
// from the top that lies below no operand could leave nothing out, whatever the tree holds: false,
// told on standard error with what to write instead. operands: the operands as typed, then the
// paths of the lists, from listed_from on.
bool MakeRunExcludes(Platform& platform, const std::vector<std::string>& files,
                     const std::vector<std::string>& folders, const TextList& operands,
                     size_t listed_from, ExcludeRules* exclude);

// What leaves out a path of a list, a file or a folder: a pattern that matches it or a folder on
// its way. A relative path is matched below the current folder (here: the run's rules Below(".")),
// "./" at its start dropped; an absolute one by the patterns that are paths from the top, and
// names.
ExcludedBy ListedPathExcluded(const ExcludeRules& run, const ExcludeRules& here,
                              std::string_view path, bool is_folder);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_RUN_EXCLUDES_H_
