#include "engine/detect/decode_layers.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/base/text.h"
#include "engine/detect/php_bytes.h"

namespace quarnel {
namespace {

// The functions whose string argument is looked at.
enum class Fn : uint8_t {
  kNone,
  kBase64,
  kGzinflate,
  kGzuncompress,
  kGzdecode,
  kRot13,
  kStrrev,
  kHex2bin,
  kUrldecode,
  kRawurldecode,
  kUudecode,
  kFileGetContents,  // of a data: URI
  kInclude,          // include, require and their _once forms, of a data: URI
};

struct FnName {
  std::string_view name;
  Fn fn;
};
constexpr FnName kFunctions[] = {
    {"base64_decode", Fn::kBase64},
    {"gzinflate", Fn::kGzinflate},
    {"gzuncompress", Fn::kGzuncompress},
    {"gzdecode", Fn::kGzdecode},
    {"str_rot13", Fn::kRot13},
    {"strrev", Fn::kStrrev},
    {"hex2bin", Fn::kHex2bin},
    {"urldecode", Fn::kUrldecode},
    {"rawurldecode", Fn::kRawurldecode},
    {"convert_uudecode", Fn::kUudecode},
    {"file_get_contents", Fn::kFileGetContents},
    {"include", Fn::kInclude},
    {"include_once", Fn::kInclude},
    {"require", Fn::kInclude},
    {"require_once", Fn::kInclude},
};

// Words of the view that any layer needs: a view without them has none. Each is looked for by
// a pair of its bytes, `at` bytes in, that is rare in PHP code, so that one pass over the view
// stops at few places. In any case: a name held in a string ('BASE64_DECODE') keeps its own.
struct Clue {
  std::string_view word;
  size_t at;
};
constexpr Clue kClues[] = {{"64_decode", 1}, {"gzinflate", 0}, {"gzuncompress", 0}, {"gzdecode", 0},
                           {"urldecode", 2}, {"uudecode", 0},  {"rot13", 3},        {"strrev", 4},
                           {"hex2bin", 2},   {"data:", 3}};

constexpr uint32_t Pair(char a, char b) {
  return static_cast<unsigned char>(a) | static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8;
}

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    if (FoldCase(text[k]) != lower[k]) return false;
  }
  return true;
}

// A function name as the view writes it (lower case, perhaps "\"-qualified).
Fn FunctionNamed(std::string_view name) {
  if (!name.empty() && name[0] == '\\') name.remove_prefix(1);
  for (const FnName& f : kFunctions) {
    if (f.name == name) return f.fn;
  }
  return Fn::kNone;
}

std::string_view NameOf(Fn fn) {
  for (const FnName& f : kFunctions) {
    if (f.fn == fn) return f.name;
  }
  return {};
}

// A constant string's contents as the view quotes them ('...': \\ and \' escaped).
std::string Unescape(std::string_view quoted) {
  std::string s;
  s.reserve(quoted.size());
  for (size_t k = 0; k < quoted.size(); ++k) {
    if (quoted[k] == '\\' && k + 1 < quoted.size()) ++k;
    s.push_back(quoted[k]);
  }
  return s;
}

// ---- The decoders, each as PHP's function of that name; false where PHP's returns false. Each
// writes at most `cap` bytes.

// base64_decode: by default unknown bytes are skipped and "=" anywhere ignored; strict (as data:
// URIs are read) only white space is skipped and the padding must be right.
bool Base64Decode(std::string_view in, bool strict, size_t cap, std::string* out) {
  static constexpr std::array<int8_t, 256> value = [] {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<int8_t, 256> t{};
    t.fill(-2);  // not base64
    for (size_t k = 0; k < kAlphabet.size(); ++k) {
      t[static_cast<unsigned char>(kAlphabet[k])] = static_cast<int8_t>(k);
    }
    for (char c : {' ', '\t', '\r', '\n'}) t[static_cast<unsigned char>(c)] = -1;  // skipped
    return t;
  }();
  size_t i = 0;
  size_t padding = 0;
  uint32_t bits = 0;
  for (char ch : in) {
    if (ch == '=') {
      ++padding;
      continue;
    }
    const int v = value[static_cast<unsigned char>(ch)];
    if (v == -1 || (v < 0 && !strict)) continue;
    if (strict && (v < 0 || padding > 0)) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++i % 4 == 0) {
      if (out->size() + 3 > cap) return true;
      out->push_back(static_cast<char>(bits >> 16));
      out->push_back(static_cast<char>(bits >> 8));
      out->push_back(static_cast<char>(bits));
      bits = 0;
    }
  }
  if (strict && (i % 4 == 1 || (padding > 0 && (padding > 2 || (i + padding) % 4 != 0)))) {
    return false;
  }
  // A last group of 2 or 3 characters holds 1 or 2 bytes.
  if (i % 4 >= 2 && out->size() + 2 <= cap) {
    bits <<= 6 * (4 - i % 4);
    out->push_back(static_cast<char>(bits >> 16));
    if (i % 4 == 3) out->push_back(static_cast<char>(bits >> 8));
  }
  return true;
}

// gzinflate (raw deflate, window_bits -15), gzuncompress (zlib, 15) and gzdecode (gzip, 31). At
// `cap` the output stops and what came so far stands, so that a bomb costs no more than the cap.
bool Inflate(std::string_view in, int window_bits, size_t cap, std::string* out) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 1u << 30));
  char chunk[16384];
  bool ok = false;
  while (out->size() < cap) {
    const size_t room = std::min(sizeof chunk, cap - out->size());
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    out->append(chunk, room - z.avail_out);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != Z_OK) break;
  }
  if (out->size() >= cap) ok = true;
  inflateEnd(&z);
  return ok;
}

void Rot13(std::string_view in, std::string* out) {
  for (char c : in) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    out->push_back(c);
  }
}

bool Hex2Bin(std::string_view in, std::string* out) {
  if (in.size() % 2 != 0) return false;
  for (size_t k = 0; k < in.size(); k += 2) {
    const int hi = HexDigitValue(in[k]);
    const int lo = HexDigitValue(in[k + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// urldecode ("+" is a space) and rawurldecode.
void UrlDecode(std::string_view in, bool plus, std::string* out) {
  for (size_t k = 0; k < in.size(); ++k) {
    const char c = in[k];
    if (c == '%' && k + 2 < in.size() && HexDigitValue(in[k + 1]) >= 0 &&
        HexDigitValue(in[k + 2]) >= 0) {
      out->push_back(static_cast<char>(HexDigitValue(in[k + 1]) * 16 + HexDigitValue(in[k + 2])));
      k += 2;
    } else {
      out->push_back(plus && c == '+' ? ' ' : c);
    }
  }
}

// convert_uudecode: lines of a length byte and groups of four 6-bit characters.
bool UuDecode(std::string_view in, std::string* out) {
  auto dec = [](char c) { return static_cast<unsigned>((c - ' ') & 077); };
  size_t p = 0;
  while (p < in.size()) {
    const unsigned length = dec(in[p++]);
    if (length == 0) break;
    const size_t line_end = out->size() + length;
    for (; out->size() < line_end; p += 4) {
      if (p + 4 > in.size()) return false;
      const unsigned v =
          dec(in[p]) << 18 | dec(in[p + 1]) << 12 | dec(in[p + 2]) << 6 | dec(in[p + 3]);
      for (int shift = 16; shift >= 0 && out->size() < line_end; shift -= 8) {
        out->push_back(static_cast<char>(v >> shift));
      }
    }
    while (p < in.size() && in[p] != '\n') ++p;
    ++p;
  }
  return !out->empty();
}

// "data:[type][;base64],payload" (also "data://"), as PHP's data: wrapper reads it.
bool DataUri(std::string_view uri, size_t cap, std::string* out, bool* base64) {
  if (!uri.starts_with("data:")) return false;
  const size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string_view head = uri.substr(0, comma);
  const std::string_view payload = uri.substr(comma + 1);
  *base64 = head.ends_with(";base64");
  if (*base64) return Base64Decode(payload, true, cap, out);
  UrlDecode(payload.substr(0, cap), true, out);
  return true;
}

// ---- The walk over a view.

// A value on its way through a chain of decoders.
struct Operand {
  std::string text;
  std::string chain;  // the decoders applied, joined by ">"; empty for a literal
  int depth = 0;      // decoders applied since the file's own text
  size_t start = 0;   // view offset of the outermost call
  bool included = false;
  bool decoded() const { return !chain.empty(); }
};

struct Pending {
  std::string text;
  std::string name;
  uint64_t view_offset = 0;
  int depth = 0;
  PhpStart start = PhpStart::kCode;
};

// What the layers of one file share: the limits and what is left of them.
struct Budget {
  const LayerLimits& limits;
  uint64_t bytes = 0;  // decoded so far
  size_t layers = 0;   // found so far
  std::deque<Pending> queue;
};

// Decoded text that begins with markup (an open tag included) is a file, as no code begins with
// "<" but a heredoc; anything else is code.
PhpStart StartOf(const std::string& text, bool included) {
  if (included) return PhpStart::kHtml;
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '<') return PhpStart::kCode;
  return text.compare(first, 3, "<<<") == 0 ? PhpStart::kCode : PhpStart::kHtml;
}

// Finds the calls of one view whose string argument decodes; walks the view once, keeping a
// stack of the open calls (deeper nesting than kMaxCalls is only counted).
class LayerFinder {
 public:
  // outer: the view offset in the file of the layer whose view this is; null for the file's.
  LayerFinder(const PhpView& view, const std::string& prefix, int depth, const uint64_t* outer,
              Budget* budget)
      : v_(view.text), prefix_(prefix), depth_(depth), outer_(outer), budget_(*budget) {}
  void Run();

 private:
  static constexpr size_t kMaxCalls = 256;
  static constexpr size_t kMaxVariables = 4096;
  enum class Tok : uint8_t {
    kName,
    kVariable,
    kLiteral,
    kOpen,
    kClose,
    kComma,
    kEquals,
    kEnd,
    kOther
  };
  struct Call {
    Fn fn = Fn::kNone;
    size_t start = 0;
    bool frozen = false;  // past the first argument
    bool sole = false;    // the call is so far the only item of the enclosing call's first argument
    int items = 0;        // in the first argument
    bool has_value = false;
    Operand value;
  };

  size_t Lex(size_t p);
  size_t LexInString(size_t p);
  void Feed(Tok tok, std::string_view text, size_t at);
  Fn Callee(Tok tok, std::string_view text) const;
  void Flush(Tok held, Tok next, std::string_view next_text);
  void Token(Tok tok, size_t at);
  void TrackAssignment(Tok tok, std::string_view text);
  void Open(Fn fn, size_t at);
  void Close();
  Call* TakeItem();
  void ItemLiteral(std::string_view quoted);
  void ItemVariable(std::string_view name);
  bool Apply(const Call& call, Operand* result);
  bool Decode(Fn fn, const Operand& in, size_t cap, std::string* out, std::string_view* name);
  void IncludeOf(std::string_view quoted, size_t at);
  std::string_view ValueOf(std::string_view variable) const;
  void Emit(Operand&& op);

  std::string_view v_;
  const std::string& prefix_;
  int depth_;
  const uint64_t* outer_;
  Budget& budget_;
  std::vector<Call> calls_;
  size_t overflow_ = 0;
  // A name, variable or string just read: a callee when "(" follows.
  Tok held_ = Tok::kEnd;
  std::string_view held_text_;
  size_t held_at_ = 0;
  // "$name='literal';"
  int assign_state_ = 0;
  std::string_view assign_name_;
  std::string_view assign_value_;
  std::unordered_map<std::string_view, std::string_view> variables_;
  // For each open string "..." (-1) and each code part within one (its open brace count); deeper
  // than kMaxCalls the walk may lose its way in a hostile view, never its bounds.
  std::vector<int> strings_;
};

void LayerFinder::Run() {
  size_t p = 0;
  while (p < v_.size() && budget_.layers < budget_.limits.max_layers) {
    p = !strings_.empty() && strings_.back() < 0 ? LexInString(p) : Lex(p);
  }
  Feed(Tok::kEnd, {}, v_.size());
  while (!calls_.empty()) Close();
}

// One token of code at p; returns where the next begins.
size_t LayerFinder::Lex(size_t p) {
  const char c = v_[p];
  size_t q = p + 1;
  if (IsPhpNameByte(c) || c == '\\') {
    while (q < v_.size() && (IsPhpNameByte(v_[q]) || v_[q] == '\\')) ++q;
    // A method or class constant of that name is no call of PHP's function.
    const bool member = p > 0 && (v_[p - 1] == '>' || v_[p - 1] == ':');
    Feed(member ? Tok::kOther : Tok::kName, v_.substr(p, q - p), p);
    return q;
  }
  switch (c) {
    case '$':
      while (q < v_.size() && IsPhpNameByte(v_[q])) ++q;
      Feed(q > p + 1 ? Tok::kVariable : Tok::kOther, v_.substr(p, q - p), p);
      return q;
    case '\'':
      while (q < v_.size() && v_[q] != '\'') q += v_[q] == '\\' ? 2 : 1;
      Feed(Tok::kLiteral, v_.substr(p + 1, std::min(q, v_.size()) - p - 1), p);
      return q + 1;
    case '`':
      while (q < v_.size() && v_[q] != '`') q += v_[q] == '\\' ? 2 : 1;
      Feed(Tok::kOther, {}, p);
      return q + 1;
    case '"':
      if (strings_.size() < kMaxCalls) strings_.push_back(-1);
      Feed(Tok::kOther, {}, p);
      return q;
    case '{':
      if (!strings_.empty()) ++strings_.back();
      break;
    case '}':
      if (!strings_.empty() && strings_.back()-- == 0) strings_.pop_back();
      break;
    case '(':
      Feed(Tok::kOpen, {}, p);
      return q;
    case ')':
      Feed(Tok::kClose, {}, p);
      return q;
    case ',':
      Feed(Tok::kComma, {}, p);
      return q;
    case '=':
      Feed(Tok::kEquals, {}, p);
      return q;
    case ';':
      Feed(Tok::kEnd, {}, p);
      return q;
    case ' ':
    case '@':  // "@" hides warnings and changes no value
      return q;
    default:
      break;
  }
  Feed(Tok::kOther, v_.substr(p, 1), p);
  return q;
}

// Inside "...": up to the closing quote or the next "{$" or "${" (code until its brace closes).
size_t LayerFinder::LexInString(size_t p) {
  while (p < v_.size()) {
    const char c = v_[p];
    if (c == '\\') {
      p += 2;
    } else if (c == '"') {
      strings_.pop_back();
      return p + 1;
    } else if ((c == '{' || c == '$') && p + 1 < v_.size() && v_[p + 1] == (c == '{' ? '$' : '{')) {
      if (strings_.size() < kMaxCalls) strings_.push_back(0);
      return p + (c == '{' ? 1 : 2);
    } else {
      ++p;
    }
  }
  return p;
}

// A name, variable or string waits for the token after it: "(" makes it a callee.
void LayerFinder::Feed(Tok tok, std::string_view text, size_t at) {
  const Tok held = held_;
  held_ = Tok::kEnd;
  if (held != Tok::kEnd) {
    if (tok == Tok::kOpen) {
      TrackAssignment(Tok::kOther, {});
      return Open(Callee(held, held_text_), held_at_);
    }
    Flush(held, tok, text);
    TrackAssignment(held, held_text_);
  }
  if (tok == Tok::kName || tok == Tok::kVariable || tok == Tok::kLiteral) {
    held_ = tok;
    held_text_ = text;
    held_at_ = at;
    return;
  }
  TrackAssignment(tok, text);
  Token(tok, at);
}

// The function called by name, through a variable holding its name, or as a string
// ('base64_decode'(...)); PHP's function names ignore case.
Fn LayerFinder::Callee(Tok tok, std::string_view text) const {
  if (tok == Tok::kName) return FunctionNamed(text);
  return FunctionNamed(FoldCase(Unescape(tok == Tok::kVariable ? ValueOf(text) : text)));
}

// A held token that turned out to be a value, with the token after it.
void LayerFinder::Flush(Tok held, Tok next, std::string_view next_text) {
  if (held == Tok::kVariable) return ItemVariable(held_text_);
  if (held == Tok::kLiteral) return ItemLiteral(held_text_);
  TakeItem();
  // include 'data:...' and include $uri, without parentheses.
  if (FunctionNamed(held_text_) == Fn::kInclude) {
    if (next == Tok::kLiteral) IncludeOf(next_text, held_at_);
    if (next == Tok::kVariable) IncludeOf(ValueOf(next_text), held_at_);
  }
}

void LayerFinder::Token(Tok tok, size_t at) {
  switch (tok) {
    case Tok::kOpen:
      return Open(Fn::kNone, at);
    case Tok::kClose:
      return Close();
    case Tok::kComma:
      if (overflow_ == 0 && !calls_.empty()) calls_.back().frozen = true;
      return;
    default:
      TakeItem();
      return;
  }
}

// Keeps the last constant string assigned to each variable (`$name = 'literal' ;`); any other
// assignment to it (`$name = f();`, `$name .= 'x';`) forgets it.
void LayerFinder::TrackAssignment(Tok tok, std::string_view text) {
  enum { kIdle, kVariable, kAssigning, kConstant, kCompound };
  const int state = assign_state_;
  assign_state_ = kIdle;
  if (tok == Tok::kVariable) {
    assign_state_ = kVariable;
    assign_name_ = text;
  } else if (state == kVariable && tok == Tok::kEquals) {
    assign_state_ = kAssigning;
  } else if (state == kVariable && tok == Tok::kOther &&
             std::string_view(".+-*/%&|^").find(text) != std::string_view::npos) {
    assign_state_ = kCompound;
  } else if (state == kAssigning && tok == Tok::kLiteral) {
    assign_state_ = kConstant;
    assign_value_ = text;
  } else if (state == kConstant && tok == Tok::kEnd) {
    auto it = variables_.find(assign_name_);
    if (it != variables_.end()) {
      it->second = assign_value_;
    } else if (variables_.size() < kMaxVariables) {
      variables_.emplace(assign_name_, assign_value_);
    }
  } else if ((state == kAssigning && tok != Tok::kEquals) || state == kConstant ||
             (state == kCompound && tok == Tok::kEquals)) {
    variables_.erase(assign_name_);  // "==" after the name is a comparison
  }
}

std::string_view LayerFinder::ValueOf(std::string_view variable) const {
  auto it = variables_.find(variable);
  return it == variables_.end() ? std::string_view() : it->second;
}

void LayerFinder::Open(Fn fn, size_t at) {
  const bool sole = TakeItem() != nullptr;
  if (overflow_ > 0 || calls_.size() >= kMaxCalls) {
    ++overflow_;
    return;
  }
  calls_.emplace_back();
  calls_.back().fn = fn;
  calls_.back().start = at;
  calls_.back().sole = sole;
}

void LayerFinder::Close() {
  if (overflow_ > 0) {
    --overflow_;
    return;
  }
  if (calls_.empty()) return;
  Call call = std::move(calls_.back());
  calls_.pop_back();
  Operand result;
  if (!call.has_value || !Apply(call, &result)) {
    if (call.has_value && call.value.decoded()) Emit(std::move(call.value));
    return;
  }
  // The enclosing call takes the value when nothing else came into its first argument.
  if (!call.sole || result.included || calls_.empty() || calls_.back().items != 1) {
    return Emit(std::move(result));
  }
  calls_.back().value = std::move(result);
  calls_.back().has_value = true;
}

// The innermost open call, while its first argument has had no item before this one.
LayerFinder::Call* LayerFinder::TakeItem() {
  if (overflow_ > 0 || calls_.empty()) return nullptr;
  Call& c = calls_.back();
  if (c.frozen) return nullptr;
  if (c.items++ == 0) return &c;
  // More than one item: the argument is an expression of which nothing is known.
  if (c.has_value && c.value.decoded()) Emit(std::move(c.value));
  c.has_value = false;
  return nullptr;
}

void LayerFinder::ItemLiteral(std::string_view quoted) {
  Call* c = TakeItem();
  if (c == nullptr || c->fn == Fn::kNone) return;
  c->value = Operand{Unescape(quoted), {}, depth_, c->start, false};
  c->has_value = true;
}

void LayerFinder::ItemVariable(std::string_view name) {
  const std::string_view value = ValueOf(name);
  if (value.data() == nullptr) {
    TakeItem();
    return;
  }
  ItemLiteral(value);
}

bool LayerFinder::Apply(const Call& call, Operand* result) {
  const Operand& in = call.value;
  if (call.fn == Fn::kNone || in.depth >= budget_.limits.max_depth) return false;
  // Short base64 or hex literals are mostly something else.
  if (!in.decoded() && (call.fn == Fn::kBase64 || call.fn == Fn::kHex2bin) && in.text.size() < 8) {
    return false;
  }
  const uint64_t max = budget_.limits.max_total_bytes;
  if (budget_.bytes >= max) return false;
  std::string_view name;
  const bool ok =
      Decode(call.fn, in, static_cast<size_t>(max - budget_.bytes), &result->text, &name);
  budget_.bytes += result->text.size();
  if (!ok) return false;
  result->chain = in.decoded() ? in.chain + ">" + std::string(name) : std::string(name);
  result->depth = in.depth + 1;
  result->start = call.start;
  result->included = call.fn == Fn::kInclude;
  return true;
}

bool LayerFinder::Decode(Fn fn, const Operand& in, size_t cap, std::string* out,
                         std::string_view* name) {
  const std::string_view text = in.text;
  *name = NameOf(fn);
  switch (fn) {
    case Fn::kBase64:
      return Base64Decode(text, false, cap, out);
    case Fn::kGzinflate:
      return Inflate(text, -15, cap, out);
    case Fn::kGzuncompress:
      return Inflate(text, 15, cap, out);
    case Fn::kGzdecode:
      return Inflate(text, 16 + 15, cap, out);
    case Fn::kRot13:
      Rot13(text.substr(0, cap), out);
      return true;
    case Fn::kStrrev:
      out->assign(text.rbegin(),
                  text.rbegin() + static_cast<std::ptrdiff_t>(std::min(cap, text.size())));
      return true;
    case Fn::kHex2bin:
      return Hex2Bin(text.substr(0, cap * 2), out);
    case Fn::kUrldecode:
    case Fn::kRawurldecode:
      UrlDecode(text.substr(0, cap), fn == Fn::kUrldecode, out);
      return true;
    case Fn::kUudecode:
      return UuDecode(text.substr(0, cap), out);
    default: {
      bool base64 = false;
      if (!DataUri(text, cap, out, &base64)) return false;
      *name = base64 ? "data:base64" : "data:";
      return true;
    }
  }
}

// include/require of a literal or a variable's literal without parentheses.
void LayerFinder::IncludeOf(std::string_view quoted, size_t at) {
  if (quoted.data() == nullptr || !quoted.starts_with("data:")) return;
  Call call;
  call.fn = Fn::kInclude;
  call.start = at;
  call.value = Operand{Unescape(quoted), {}, depth_, at, false};
  Operand result;
  if (Apply(call, &result)) Emit(std::move(result));
}

void LayerFinder::Emit(Operand&& op) {
  if (budget_.layers >= budget_.limits.max_layers) return;
  ++budget_.layers;
  Pending p;
  p.start = StartOf(op.text, op.included);
  p.text = std::move(op.text);
  p.name = prefix_.empty() ? op.chain : prefix_ + ">" + op.chain;
  p.view_offset = outer_ != nullptr ? *outer_ : op.start;
  p.depth = op.depth;
  budget_.queue.push_back(std::move(p));
}

bool MayHoldLayers(std::string_view view) {
  static constexpr std::array<uint64_t, 1024> kPairs = [] {
    std::array<uint64_t, 1024> bits{};
    for (const Clue& c : kClues) {
      const char a = c.word[c.at];
      const char b = c.word[c.at + 1];
      for (uint32_t pair :
           {Pair(a, b), Pair(Upper(a), b), Pair(a, Upper(b)), Pair(Upper(a), Upper(b))}) {
        bits[pair >> 6] |= uint64_t{1} << (pair & 63);
      }
    }
    return bits;
  }();
  for (size_t p = 0; p + 1 < view.size(); ++p) {
    const uint32_t pair = Pair(view[p], view[p + 1]);
    if ((kPairs[pair >> 6] >> (pair & 63) & 1) == 0) continue;
    for (const Clue& c : kClues) {
      if (FoldCase(view[p]) == c.word[c.at] && p >= c.at &&
          SameFolded(view.substr(p - c.at, c.word.size()), c.word)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<DecodedLayer> DecodeLayers(const PhpView& view, const LayerLimits& limits) {
  std::vector<DecodedLayer> layers;
  if (!MayHoldLayers(view.text)) return layers;
  Budget budget{limits, 0, 0, {}};
  const std::string none;
  LayerFinder(view, none, 0, nullptr, &budget).Run();
  // Breadth first: a layer's own layers come after every layer found beside it.
  while (!budget.queue.empty()) {
    Pending p = std::move(budget.queue.front());
    budget.queue.pop_front();
    PhpView decoded = BuildPhpView(p.text, p.start, /*with_offsets=*/false);
    if (decoded.text.empty()) {  // white space, markup without PHP: nothing for a rule
      --budget.layers;
      continue;
    }
    layers.push_back({std::move(p.name), p.view_offset, std::move(decoded)});
    const DecodedLayer& layer = layers.back();
    if (p.depth < limits.max_depth && MayHoldLayers(layer.view.text)) {
      LayerFinder(layer.view, layer.name, p.depth, &layer.view_offset, &budget).Run();
    }
  }
  return layers;
}

}  // namespace quarnel
