// Base64 for the exact bytes of paths and signatures that JSON cannot carry as text (the
// {"bytes": ...} form), written by the JSON printer and read back from a baseline.
#ifndef QUARNEL_APP_CLI_BASE64_H_
#define QUARNEL_APP_CLI_BASE64_H_

#include <string>
#include <string_view>

namespace quarnel {

// Standard base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);
// Its reverse; false when text is not such base64.
bool DecodeBase64(std::string_view text, std::string* bytes);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_BASE64_H_
