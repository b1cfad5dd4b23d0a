// A user-visible text in both encodings the program shows texts in: UTF-8 (Linux, Qt) and GBK
// bytes (the Windows edition's -A calls). Platform::Local picks the one for this system.
#ifndef QUARNEL_ENGINE_BASE_LOCAL_TEXT_H_
#define QUARNEL_ENGINE_BASE_LOCAL_TEXT_H_

#include <string_view>

namespace quarnel {

struct LocalText {
  std::string_view utf8;
  std::string_view gbk;
};

// 全部检测完成: shown when a scan has examined every file.
inline constexpr LocalText kScanCompleteNotice = {
    "全部检测完成", "\xc8\xab\xb2\xbf\xbc\xec\xb2\xe2\xcd\xea\xb3\xc9"};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_BASE_LOCAL_TEXT_H_
