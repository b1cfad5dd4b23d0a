// The floor readers' listing: every file below a folder, depth-first, a folder's own files
// before its subfolders (as the scanner lists them). POSIX only.
#ifndef QUARNEL_BENCH_LIST_TREE_H_
#define QUARNEL_BENCH_LIST_TREE_H_

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarnel_bench {

inline void ListTree(const std::string& folder, std::vector<std::string>* files) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> subfolders;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    std::string path = folder + "/" + d->d_name;
    if (d->d_type == DT_DIR) {
      subfolders.push_back(std::move(path));
    } else {
      files->push_back(std::move(path));
    }
  }
  ::closedir(dir);
  for (const std::string& sub : subfolders) ListTree(sub, files);
}

}  // namespace quarnel_bench

#endif  // QUARNEL_BENCH_LIST_TREE_H_
