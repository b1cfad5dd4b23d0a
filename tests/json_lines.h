// Reads quarnel-scan's JSON Lines back, for the tests that check them.
#ifndef QUARNEL_TESTS_JSON_LINES_H_
#define QUARNEL_TESTS_JSON_LINES_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnel::testing_util {

// One value per "\n"-ended line; a line that is not JSON fails the test that reads it (throws).
inline std::vector<nlohmann::json> ParseJsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
  }
  return lines;
}

}  // namespace quarnel::testing_util

#endif  // QUARNEL_TESTS_JSON_LINES_H_
