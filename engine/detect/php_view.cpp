#include "engine/detect/php_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/base/text.h"
#include "engine/detect/php_bytes.h"

namespace quarnel {
namespace {

constexpr size_t kNoSpan = std::string_view::npos;

// Byte classes of the tokenizer, looked up in one table.
enum : uint8_t {
  kLabelStart = 1,
  kLabelChar = 2,
  kDigit = 4,
  kSpace = 8,         // what PHP skips between tokens: space, tab, CR, LF
  kStringStop = 16,   // what ends a run of plain bytes in an interpolated string
  kTriviaStart = 32,  // white space, "/" and "#"
  kPunct = 64,        // operators that need no look at what follows them
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char b = static_cast<char>(c);
    uint8_t v = 0;
    if (IsPhpNameStart(b)) v |= kLabelStart;
    if (IsPhpNameByte(b)) v |= kLabelChar;
    if (c >= '0' && c <= '9') v |= kDigit;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= kSpace;
    if (c == '\\' || c == '"' || c == '$' || c == '{' || c == '\n' || c == '\r') v |= kStringStop;
    if ((v & kSpace) || c == '/' || c == '#') v |= kTriviaStart;
    for (char p : std::string_view("()=,-+*>!&|%^~@:\\")) {
      if (c == p) v |= kPunct;
    }
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool Is(char c, uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool IsLabelStart(char c) { return Is(c, kLabelStart); }
bool IsLabelChar(char c) { return Is(c, kLabelChar); }
bool IsDigit(char c) { return Is(c, kDigit); }
bool IsSpace(char c) { return Is(c, kSpace); }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool IsLabel(std::string_view s) {
  if (s.empty() || !IsLabelStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), IsLabelChar);
}

struct OpenTag {
  size_t at = kNoSpan;
  size_t length = 0;
  bool echo = false;  // "<?="
};

// The open tag at text[i] == '<', if one starts there.
bool OpenTagAt(std::string_view t, size_t i, OpenTag* tag) {
  if (i + 1 >= t.size() || t[i + 1] != '?') return false;
  const size_t k = i + 2;
  if (k < t.size() && t[k] == '=') {
    *tag = {i, 3, true};
    return true;
  }
  if (k + 3 <= t.size() && FoldCase(t[k]) == 'p' && FoldCase(t[k + 1]) == 'h' &&
      FoldCase(t[k + 2]) == 'p' && (k + 3 == t.size() || IsSpace(t[k + 3]))) {
    *tag = {i, 5, false};
    return true;
  }
  if (k < t.size() && IsSpace(t[k])) {
    *tag = {i, 2, false};
    return true;
  }
  return false;
}

bool FindOpenTag(std::string_view t, size_t from, OpenTag* tag) {
  while (from < t.size()) {
    const void* lt = std::memchr(t.data() + from, '<', t.size() - from);
    if (lt == nullptr) return false;
    const size_t i = static_cast<size_t>(static_cast<const char*>(lt) - t.data());
    if (OpenTagAt(t, i, tag)) return true;
    from = i + 1;
  }
  return false;
}

// A string literal found in the raw text.
struct Literal {
  enum Kind : uint8_t { kSingle, kDouble, kHeredoc, kNowdoc };
  Kind kind = kSingle;
  bool constant = true;  // no interpolation
  size_t body = 0;       // first byte of the contents
  size_t body_end = 0;   // constant ones: end of the contents
  size_t end = 0;        // constant ones: first byte after the literal
  size_t indent = 0;     // heredoc and nowdoc: the closing name's indentation, taken off each line
  size_t marker = 0;     // heredoc and nowdoc: their name in the raw text
  size_t marker_length = 0;
};

// The view's text as it is written: a buffer kept ahead of need, so that writing a byte is a
// compare and a store. The buffer is never filled before it is written (as a string's resize
// would), and only what was written is copied into the view at the end.
class Writer {
 public:
  Writer(std::string& s, size_t expect)
      : s_(s), buffer_(std::make_unique_for_overwrite<char[]>(expect)) {
    w_ = buffer_.get();
    end_ = w_ + expect;
  }
  void Finish() { s_.assign(buffer_.get(), size()); }
  size_t size() const { return static_cast<size_t>(w_ - buffer_.get()); }
  const char* data() const { return buffer_.get(); }
  char back() const { return w_[-1]; }
  void pop_back() { --w_; }
  void Truncate(size_t k) { w_ = buffer_.get() + k; }
  bool EndsWith(std::string_view tail) const {
    return size() >= tail.size() && std::memcmp(w_ - tail.size(), tail.data(), tail.size()) == 0;
  }
  // Room for k more bytes, to be written with Put.
  char* Room(size_t k) {
    if (static_cast<size_t>(end_ - w_) < k) Grow(k);
    return w_;
  }
  void Put(char* w) { w_ = w; }
  void push_back(char c) {
    if (w_ == end_) Grow(1);
    *w_++ = c;
  }
  void append(const char* p, size_t k) {
    std::memcpy(Room(k), p, k);
    w_ += k;
  }
  void operator+=(std::string_view t) { append(t.data(), t.size()); }

 private:
  void Grow(size_t k) {
    const size_t used = size();
    const size_t capacity = std::max(static_cast<size_t>(end_ - buffer_.get()) * 2, used + k + 64);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bigger.get(), buffer_.get(), used);
    buffer_ = std::move(bigger);
    w_ = buffer_.get() + used;
    end_ = buffer_.get() + capacity;
  }
  std::string& s_;
  std::unique_ptr<char[]> buffer_;
  char* w_;
  char* end_;
};

// The tokenizer: one pass over the raw text, writing the view as it goes. Lookahead (for joining
// strings) reads the same bytes at most a few times over, nothing recurses, and the one stack is
// capped, so time stays linear in the text's size and memory within the view's.
class ViewBuilder {
 public:
  ViewBuilder(std::string_view in, PhpView* view, bool with_offsets)
      : in_(in),
        n_(in.size()),
        out_(view->text, in.size() + 64),
        anchors_(view->anchors),
        with_offsets_(with_offsets) {}
  void Build(PhpStart start);

 private:
  enum class Mode : uint8_t { kHtml, kCode, kDoubleQuoted, kHeredoc, kDone };
  // What the last token written was, for the rules that look one token back.
  enum class Last : uint8_t { kOther, kName, kNumber, kVariable, kGlobals, kDollar, kString };
  enum class FrameKind : uint8_t { kBrace, kVarBrace, kBracket, kGlobalsBracket };
  // An open brace or bracket.
  struct Frame {
    FrameKind kind = FrameKind::kBrace;
    Mode resume = Mode::kCode;  // the string that the closing brace goes back to
    size_t out = 0;             // view offset of the "$" of "${" or "$GLOBALS["
    size_t marker = 0;          // the heredoc gone back to: its name
    size_t marker_length = 0;
  };

  // Starts a token at raw offset `raw`: a space where a word token (a name, number or variable)
  // would run into the word before it, and a new anchor where the view stops following the raw
  // text byte for byte.
  void BeginToken(size_t raw, bool wordish) {
    if (gap_) Separate(wordish);
    Mark(raw);
  }
  void Mark(size_t raw) {
    if (with_offsets_ && (new_anchor_ || raw - out_.size() != delta_)) AddAnchor(raw);
  }
  void Separate(bool wordish);
  void AddAnchor(size_t raw);
  // Raw bytes from..from+length into the view; most tokens are short, and a fixed-size copy
  // saves the call.
  void Copy(size_t from, size_t length) {
    if (length <= 16 && from + 16 <= n_) {
      char* w = out_.Room(16);
      std::memcpy(w, in_.data() + from, 16);
      out_.Put(w + length);
    } else {
      out_.append(in_.data() + from, length);
    }
  }
  void LexHtml();
  void EnterCode(const OpenTag& tag);
  void LexCode();
  size_t TriviaEnd(size_t p) const;
  size_t BlockCommentEnd(size_t p) const;
  size_t LineCommentEnd(size_t p) const;
  void LexToken();
  void LexPunct(size_t length);
  void LexName();
  void LexNumber();
  void LexVariable();
  void LexBacktick();
  void CloseTag();
  void OpenBrace();
  void CloseBrace();
  void OpenBracket();
  void CloseBracket();
  bool ResolveName(size_t dollar, size_t contents);
  bool LexString(size_t start);
  void JoinFollowing();
  bool IsPostfix(size_t p) const;

  bool ScanLiteral(size_t at, Literal* lit) const;
  bool ScanHeredoc(size_t p, Literal* lit) const;
  bool MarkerLineAt(size_t line, size_t marker, size_t length, size_t* after, size_t* indent) const;
  size_t NewlineLength(size_t p) const;
  void AppendBody(const Literal& lit);
  void AppendSingle(size_t from, size_t to);
  void AppendEscaped(size_t from, size_t to, char closing);
  void AppendHeredocLines(const Literal& lit);
  void AppendRaw(size_t from, size_t to);
  void PutQuoted(char c, char quote);
  size_t DecodeEscape(size_t p, size_t to, char closing, char quote);
  size_t DecodeCodepoint(size_t p, size_t to, char quote);

  // Nesting deeper than this, which no real code has, is only counted: the view of such a text
  // may go astray, its cost may not.
  static constexpr size_t kMaxFrames = 4096;
  void Push(const Frame& f) {
    if (frames_.size() < kMaxFrames) {
      frames_.push_back(f);
    } else {
      ++deep_;
    }
  }

  void LexInterpolated();
  bool HeredocEndsAt(size_t p);
  size_t CopySimpleVariable(size_t p);
  void EnterInterpolation(size_t p, bool var_brace);

  std::string_view in_;
  size_t n_;
  Writer out_;
  std::vector<PhpView::Anchor>& anchors_;
  const bool with_offsets_;  // anchors are kept
  size_t pos_ = 0;
  Mode mode_ = Mode::kHtml;
  Last last_ = Last::kOther;
  bool gap_ = false;            // white space or a comment since the last token
  bool halting_ = false;        // "__halt_compiler" seen: the next ";" ends the code
  bool new_anchor_ = true;      // the next token starts a new anchor whatever its offset
  uint64_t delta_ = 0;          // raw minus view offset of the current anchor
  size_t dollar_out_ = 0;       // view offset of the last lone "$" or of "$GLOBALS"
  size_t str_start_ = kNoSpan;  // view span of the last constant string written
  size_t str_end_ = kNoSpan;
  size_t marker_ = 0;  // the heredoc being read: its name
  size_t marker_length_ = 0;
  std::vector<Frame> frames_;
  size_t deep_ = 0;  // frames beyond kMaxFrames
  std::string name_;
};

void ViewBuilder::Build(PhpStart start) {
  // Typical code needs one anchor per 15 bytes or so; large texts grow theirs as they need.
  if (with_offsets_) anchors_.reserve(std::min<size_t>(n_ / 12, 1u << 16) + 4);
  anchors_.push_back({0, 0});
  if (start == PhpStart::kCode) {
    mode_ = Mode::kCode;
    // Decoded code often comes with its open tag, as it would be written to a file.
    while (pos_ < n_ && IsSpace(in_[pos_])) ++pos_;
    OpenTag tag;
    if (pos_ < n_ && in_[pos_] == '<' && OpenTagAt(in_, pos_, &tag)) EnterCode(tag);
  }
  while (pos_ < n_ && mode_ != Mode::kDone) {
    switch (mode_) {
      case Mode::kHtml:
        LexHtml();
        break;
      case Mode::kCode:
        LexCode();
        break;
      default:
        LexInterpolated();
        break;
    }
  }
  if (with_offsets_ && anchors_.back().view < out_.size()) {
    anchors_.push_back({out_.size(), pos_});
  }
  out_.Finish();
}

void ViewBuilder::AddAnchor(size_t raw) {
  const uint64_t view = out_.size();
  new_anchor_ = false;
  delta_ = raw - view;
  if (anchors_.back().view == view) {
    anchors_.back().raw = raw;
  } else {
    anchors_.push_back({view, raw});
  }
}

void ViewBuilder::Separate(bool wordish) {
  if (wordish && out_.size() > 0 && IsLabelChar(out_.back())) out_.push_back(' ');
  gap_ = false;
}

void ViewBuilder::LexHtml() {
  OpenTag tag;
  if (!FindOpenTag(in_, pos_, &tag)) {
    pos_ = n_;
    return;
  }
  EnterCode(tag);
}

void ViewBuilder::EnterCode(const OpenTag& tag) {
  pos_ = tag.at + tag.length;
  mode_ = Mode::kCode;
  gap_ = false;
  last_ = Last::kOther;
  if (tag.echo) {
    Mark(tag.at);
    out_ += "echo ";
    new_anchor_ = true;
  }
}

void ViewBuilder::LexCode() {
  while (mode_ == Mode::kCode && pos_ < n_) {
    if (Is(in_[pos_], kTriviaStart)) {
      // Most often one space between two tokens: passed without a call.
      const bool one_space = in_[pos_] == ' ' && pos_ + 1 < n_ && !Is(in_[pos_ + 1], kTriviaStart);
      const size_t p = one_space ? pos_ + 1 : TriviaEnd(pos_);
      if (p != pos_) gap_ = true;
      pos_ = p;
      if (pos_ >= n_) return;
    }
    LexToken();
  }
}

// The end of the white space and comments from p on.
size_t ViewBuilder::TriviaEnd(size_t p) const {
  for (;;) {
    while (p < n_ && IsSpace(in_[p])) ++p;
    if (p + 1 >= n_) return p;
    const char c = in_[p];
    if (c == '#' && in_[p + 1] != '[') {
      p = LineCommentEnd(p + 1);
    } else if (c == '/' && in_[p + 1] == '/') {
      p = LineCommentEnd(p + 2);
    } else if (c == '/' && in_[p + 1] == '*') {
      p = BlockCommentEnd(p + 2);
    } else {
      return p;
    }
  }
}

// After the "*/" that closes a comment whose text begins at p. Looks for the rarer "/": a
// doc comment has a "*" on every line.
size_t ViewBuilder::BlockCommentEnd(size_t p) const {
  for (size_t q = p; q < n_;) {
    const void* slash = std::memchr(in_.data() + q, '/', n_ - q);
    if (slash == nullptr) break;
    const size_t r = static_cast<size_t>(static_cast<const char*>(slash) - in_.data());
    if (r > p && in_[r - 1] == '*') return r + 1;
    q = r + 1;
  }
  return n_;
}

// A one-line comment ends at a line break or before a "?>".
size_t ViewBuilder::LineCommentEnd(size_t p) const {
  for (; p < n_; ++p) {
    const char c = in_[p];
    if (c == '\n' || c == '\r') return p;
    if (c == '?' && p + 1 < n_ && in_[p + 1] == '>') return p;
  }
  return p;
}

void ViewBuilder::LexToken() {
  const char c = in_[pos_];
  if (IsLabelStart(c)) return LexName();
  if (IsDigit(c)) return LexNumber();
  const char next = pos_ + 1 < n_ ? in_[pos_ + 1] : '\0';
  switch (c) {
    case '$':
      return LexVariable();
    case '\'':
    case '"':
      LexString(pos_);
      return;
    case '`':
      return LexBacktick();
    case '<':
      if (next == '<' && LexString(pos_)) return;
      break;
    case '.':
      if (IsDigit(next)) return LexNumber();
      break;
    case '?':
      if (next == '>') return CloseTag();
      if (next == '?') return LexPunct(2);
      break;
    case '{':
      return OpenBrace();
    case '}':
      return CloseBrace();
    case '[':
      return OpenBracket();
    case ']':
      return CloseBracket();
    case '#':  // only "#[" gets here: an attribute
      if (next != '[') break;
      LexPunct(2);
      Push({FrameKind::kBracket, Mode::kCode, out_.size(), 0, 0});
      return;
    case ';':
      LexPunct(1);
      if (halting_) mode_ = Mode::kDone;
      return;
    default:
      break;
  }
  LexPunct(1);
}

void ViewBuilder::LexPunct(size_t length) {
  // "1 . 2" is not "1.2".
  BeginToken(pos_, in_[pos_] == '.' && last_ == Last::kNumber);
  // Plain operators run on together: written as one.
  while (pos_ + length < n_ && Is(in_[pos_ + length - 1], kPunct) &&
         Is(in_[pos_ + length], kPunct)) {
    ++length;
  }
  Copy(pos_, length);
  pos_ += length;
  last_ = Last::kOther;
}

void ViewBuilder::LexName() {
  const size_t start = pos_;
  const char c = in_[start];
  // b"..." and b'...' are strings.
  if ((c == 'b' || c == 'B') && start + 1 < n_ &&
      (in_[start + 1] == '\'' || in_[start + 1] == '"' || in_[start + 1] == '<')) {
    if (LexString(start)) return;
  }
  size_t q = start + 1;
  while (q < n_ && IsLabelChar(in_[q])) ++q;
  BeginToken(start, true);
  if (q - start == 15 && !out_.EndsWith("->") && !out_.EndsWith("::")) {
    name_.clear();
    for (size_t k = start; k < q; ++k) name_.push_back(FoldCase(in_[k]));
    if (name_ == "__halt_compiler") halting_ = true;
  }
  char* w = out_.Room(q - start);
  for (size_t k = start; k < q; ++k) *w++ = FoldCase(in_[k]);
  out_.Put(w);
  pos_ = q;
  last_ = Last::kName;
}

void ViewBuilder::LexNumber() {
  const size_t start = pos_;
  const bool hex = start + 1 < n_ && in_[start] == '0' && (in_[start + 1] | 0x20) == 'x';
  bool dot = in_[start] == '.';
  size_t q = start + 1;
  while (q < n_) {
    const char c = in_[q];
    const bool digit_next = q + 1 < n_ && IsDigit(in_[q + 1]);
    if (IsLabelChar(c)) {
      ++q;
    } else if (c == '.' && !dot && !hex && digit_next) {
      dot = true;
      ++q;
    } else if ((c == '+' || c == '-') && !hex && (in_[q - 1] | 0x20) == 'e' && digit_next) {
      ++q;
    } else {
      break;
    }
  }
  BeginToken(start, true);
  Copy(start, q - start);
  pos_ = q;
  last_ = Last::kNumber;
}

void ViewBuilder::LexVariable() {
  const size_t start = pos_;
  BeginToken(start, true);
  if (start + 1 < n_ && IsLabelStart(in_[start + 1])) {
    size_t q = start + 2;
    while (q < n_ && IsLabelChar(in_[q])) ++q;
    dollar_out_ = out_.size();
    Copy(start, q - start);
    last_ = in_.substr(start, q - start) == "$GLOBALS" ? Last::kGlobals : Last::kVariable;
    pos_ = q;
    return;
  }
  dollar_out_ = out_.size();
  out_.push_back('$');
  ++pos_;
  last_ = Last::kDollar;
}

// Shell commands stay as written.
void ViewBuilder::LexBacktick() {
  size_t q = pos_ + 1;
  while (q < n_ && in_[q] != '`') q += in_[q] == '\\' ? 2 : 1;
  q = std::min(q + 1, n_);
  BeginToken(pos_, false);
  Copy(pos_, q - pos_);
  pos_ = q;
  last_ = Last::kOther;
}

void ViewBuilder::CloseTag() {
  BeginToken(pos_, false);
  out_.push_back(';');
  pos_ += 2;
  mode_ = halting_ ? Mode::kDone : Mode::kHtml;
  last_ = Last::kOther;
}

void ViewBuilder::OpenBrace() {
  BeginToken(pos_, false);
  Frame f{FrameKind::kBrace, Mode::kCode, out_.size(), 0, 0};
  if (last_ == Last::kDollar) {
    f.kind = FrameKind::kVarBrace;
    f.out = dollar_out_;
  }
  Push(f);
  out_.push_back('{');
  ++pos_;
  last_ = Last::kOther;
}

void ViewBuilder::CloseBrace() {
  BeginToken(pos_, false);
  ++pos_;
  last_ = Last::kOther;
  if (deep_ > 0) {
    --deep_;
    out_.push_back('}');
    return;
  }
  // Brackets left open inside the braces close with them.
  while (!frames_.empty() && (frames_.back().kind == FrameKind::kBracket ||
                              frames_.back().kind == FrameKind::kGlobalsBracket)) {
    frames_.pop_back();
  }
  if (frames_.empty()) {
    out_.push_back('}');
    return;
  }
  const Frame f = frames_.back();
  frames_.pop_back();
  if (f.kind != FrameKind::kVarBrace || !ResolveName(f.out, f.out + 2)) out_.push_back('}');
  if (f.resume != Mode::kCode) {
    mode_ = f.resume;
    marker_ = f.marker;
    marker_length_ = f.marker_length;
  }
}

void ViewBuilder::OpenBracket() {
  BeginToken(pos_, false);
  Frame f{FrameKind::kBracket, Mode::kCode, out_.size(), 0, 0};
  if (last_ == Last::kGlobals) {
    f.kind = FrameKind::kGlobalsBracket;
    f.out = dollar_out_;
  }
  Push(f);
  out_.push_back('[');
  ++pos_;
  last_ = Last::kOther;
}

void ViewBuilder::CloseBracket() {
  BeginToken(pos_, false);
  ++pos_;
  last_ = Last::kOther;
  if (deep_ > 0) {
    --deep_;
  } else if (!frames_.empty() && (frames_.back().kind == FrameKind::kBracket ||
                                  frames_.back().kind == FrameKind::kGlobalsBracket)) {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.kind == FrameKind::kGlobalsBracket && ResolveName(f.out, f.out + 9)) return;
  }
  out_.push_back(']');
}

// `${'name'}` and `$GLOBALS['name']`: when all between the view offset `contents` and the view's
// end is one constant string holding a name, the construct from `dollar` on becomes `$name`.
bool ViewBuilder::ResolveName(size_t dollar, size_t contents) {
  if (str_start_ != contents || str_end_ != out_.size()) return false;
  name_.clear();
  for (size_t k = str_start_ + 1; k + 1 < str_end_; ++k) {
    if (out_.data()[k] == '\\') ++k;
    name_.push_back(out_.data()[k]);
  }
  if (!IsLabel(name_)) return false;
  out_.Truncate(dollar);
  while (anchors_.back().view > dollar) anchors_.pop_back();
  out_.push_back('$');
  out_ += name_;
  str_start_ = kNoSpan;
  last_ = Last::kVariable;
  new_anchor_ = true;
  return true;
}

// A string literal at `start` (its "b" prefix, quote or "<<<"); false when none starts there.
bool ViewBuilder::LexString(size_t start) {
  Literal lit;
  if (!ScanLiteral(start, &lit)) return false;
  BeginToken(start, false);
  if (!lit.constant) {
    out_.push_back('"');
    pos_ = lit.body;
    mode_ = lit.kind == Literal::kHeredoc ? Mode::kHeredoc : Mode::kDoubleQuoted;
    marker_ = lit.marker;
    marker_length_ = lit.marker_length;
    last_ = Last::kOther;
    return true;
  }
  str_start_ = out_.size();
  out_.push_back('\'');
  AppendBody(lit);
  out_.push_back('\'');
  str_end_ = out_.size();
  pos_ = lit.end;
  last_ = Last::kString;
  new_anchor_ = true;
  JoinFollowing();
  return true;
}

// Constant strings joined by "." are one string, unless the right one is called, indexed or
// dereferenced, which binds tighter than "." ('sys'.'tem'($x) calls tem).
void ViewBuilder::JoinFollowing() {
  for (;;) {
    const size_t dot = TriviaEnd(pos_);
    if (dot + 1 >= n_ || in_[dot] != '.') return;
    const char after = in_[dot + 1];
    if (after == '.' || after == '=' || IsDigit(after)) return;
    Literal lit;
    if (!ScanLiteral(TriviaEnd(dot + 1), &lit) || !lit.constant) return;
    if (IsPostfix(TriviaEnd(lit.end))) return;
    out_.pop_back();
    Mark(lit.body);
    AppendBody(lit);
    out_.push_back('\'');
    str_end_ = out_.size();
    pos_ = lit.end;
    new_anchor_ = true;
  }
}

bool ViewBuilder::IsPostfix(size_t p) const {
  if (p >= n_) return false;
  const std::string_view rest = in_.substr(p, 3);
  return rest[0] == '(' || rest[0] == '[' || rest.starts_with("->") || rest.starts_with("::") ||
         rest == "?->";
}

bool ViewBuilder::ScanLiteral(size_t at, Literal* lit) const {
  if (at >= n_) return false;
  size_t p = at;
  if ((in_[p] == 'b' || in_[p] == 'B') && p + 1 < n_) ++p;
  const char quote = in_[p];
  if (quote == '<') return ScanHeredoc(p, lit);
  if (quote != '\'' && quote != '"') return false;
  lit->kind = quote == '\'' ? Literal::kSingle : Literal::kDouble;
  lit->body = p + 1;
  size_t q = p + 1;
  while (quote == '\'' && q < n_) {
    // A single-quoted string has no interpolation: its end is the first quote after an even run
    // of backslashes, found a run at a time.
    const void* found = std::memchr(in_.data() + q, '\'', n_ - q);
    if (found == nullptr) {
      q = n_;
      break;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(found) - in_.data());
    size_t slashes = end;
    while (slashes > q && in_[slashes - 1] == '\\') --slashes;
    q = end;
    if ((end - slashes) % 2 == 0) break;
    ++q;
  }
  while (quote == '"' && q < n_) {
    const char c = in_[q];
    if (c == quote) break;
    if (c == '\\') {
      q += 2;
      continue;
    }
    if (q + 1 < n_ && ((c == '$' && (IsLabelStart(in_[q + 1]) || in_[q + 1] == '{')) ||
                       (c == '{' && in_[q + 1] == '$'))) {
      lit->constant = false;
      return true;
    }
    ++q;
  }
  lit->body_end = std::min(q, n_);
  lit->end = std::min(q + 1, n_);
  return true;
}

size_t ViewBuilder::NewlineLength(size_t p) const {
  if (p >= n_) return 0;
  if (in_[p] == '\n') return 1;
  if (in_[p] != '\r') return 0;
  return p + 1 < n_ && in_[p + 1] == '\n' ? 2 : 1;
}

// "<<<NAME", "<<<"NAME"" (heredocs) and "<<<'NAME'" (nowdoc) at p, each followed by a line break.
bool ViewBuilder::ScanHeredoc(size_t p, Literal* lit) const {
  if (in_.compare(p, 3, "<<<") != 0) return false;
  size_t q = p + 3;
  while (q < n_ && (in_[q] == ' ' || in_[q] == '\t')) ++q;
  const char quote = q < n_ && (in_[q] == '\'' || in_[q] == '"') ? in_[q] : '\0';
  if (quote) ++q;
  if (q >= n_ || !IsLabelStart(in_[q])) return false;
  lit->marker = q;
  while (q < n_ && IsLabelChar(in_[q])) ++q;
  lit->marker_length = q - lit->marker;
  if (quote && (q >= n_ || in_[q++] != quote)) return false;
  const size_t newline = NewlineLength(q);
  if (newline == 0) return false;
  lit->kind = quote == '\'' ? Literal::kNowdoc : Literal::kHeredoc;
  lit->body = q + newline;
  size_t line = lit->body;
  size_t line_break = 0;  // the line break before `line`, not part of the contents
  for (;;) {
    if (MarkerLineAt(line, lit->marker, lit->marker_length, &lit->end, &lit->indent)) {
      lit->body_end = line - line_break;
      return true;
    }
    q = line;
    while (q < n_ && in_[q] != '\n' && in_[q] != '\r') {
      const char c = in_[q];
      const char next = q + 1 < n_ ? in_[q + 1] : '\0';
      if (lit->kind == Literal::kHeredoc &&
          ((c == '$' && (IsLabelStart(next) || next == '{')) || (c == '{' && next == '$'))) {
        lit->constant = false;
        return true;
      }
      q += lit->kind == Literal::kHeredoc && c == '\\' && next != '\n' && next != '\r' ? 2 : 1;
    }
    if (q >= n_) {  // never closed: the rest of the text
      lit->body_end = lit->end = n_;
      return true;
    }
    line_break = NewlineLength(q);
    line = q + line_break;
  }
}

// Whether the line at `line` is a heredoc's closing line: its name after optional indentation,
// followed by anything but a name byte.
bool ViewBuilder::MarkerLineAt(size_t line, size_t marker, size_t length, size_t* after,
                               size_t* indent) const {
  size_t p = line;
  while (p < n_ && (in_[p] == ' ' || in_[p] == '\t')) ++p;
  if (in_.compare(p, length, in_.substr(marker, length)) != 0) return false;
  if (p + length < n_ && IsLabelChar(in_[p + length])) return false;
  *after = p + length;
  *indent = p - line;
  return true;
}

// The contents of a constant literal, escapes decoded, as the view quotes them in '...'.
void ViewBuilder::AppendBody(const Literal& lit) {
  switch (lit.kind) {
    case Literal::kSingle:
      return AppendSingle(lit.body, lit.body_end);
    case Literal::kDouble:
      return AppendEscaped(lit.body, lit.body_end, '"');
    default:
      return AppendHeredocLines(lit);
  }
}

// A single-quoted string knows only \\ and \'; written in the view's quoting, both stay as they
// are and every other backslash doubles.
void ViewBuilder::AppendSingle(size_t from, size_t to) {
  size_t p = from;
  while (p < to) {
    const size_t run = p;
    const void* slash = std::memchr(in_.data() + p, '\\', to - p);
    p = slash == nullptr ? to : static_cast<size_t>(static_cast<const char*>(slash) - in_.data());
    Copy(run, p - run);
    if (p >= to) return;
    const char next = p + 1 < to ? in_[p + 1] : '\0';
    out_.push_back('\\');
    if (next == '\\' || next == '\'') {
      out_.push_back(next);
      p += 2;
    } else {
      out_.push_back('\\');
      ++p;
    }
  }
}

// Bytes from..to of a double-quoted string (`closing` '"') or heredoc ('\0'), escapes decoded,
// quoted for '...'.
void ViewBuilder::AppendEscaped(size_t from, size_t to, char closing) {
  size_t p = from;
  while (p < to) {
    const size_t run = p;
    while (p < to && in_[p] != '\\' && in_[p] != '\'') ++p;
    Copy(run, p - run);
    if (p >= to) return;
    if (in_[p] == '\'') {
      out_ += "\\'";
      ++p;
    } else {
      p = DecodeEscape(p, to, closing, '\'');
    }
  }
}

// Each line of a constant heredoc or nowdoc, less the closing name's indentation.
void ViewBuilder::AppendHeredocLines(const Literal& lit) {
  size_t line = lit.body;
  while (line < lit.body_end) {
    size_t p = line;
    while (p < lit.body_end && p - line < lit.indent && (in_[p] == ' ' || in_[p] == '\t')) ++p;
    size_t eol = p;
    while (eol < lit.body_end && in_[eol] != '\n' && in_[eol] != '\r') ++eol;
    const size_t next = std::min(eol + std::max<size_t>(NewlineLength(eol), 1), lit.body_end);
    if (lit.kind == Literal::kNowdoc) {
      AppendRaw(p, next);
    } else {
      AppendEscaped(p, next, '\0');
    }
    line = next;
  }
}

// A nowdoc's bytes as they stand, quoted for '...'.
void ViewBuilder::AppendRaw(size_t from, size_t to) {
  for (size_t p = from; p < to; ++p) {
    if (in_[p] == '\\' || in_[p] == '\'') out_.push_back('\\');
    out_.push_back(in_[p]);
  }
}

// A decoded byte inside the view's `quote` quotes.
void ViewBuilder::PutQuoted(char c, char quote) {
  if (c == '\\' || c == quote) out_.push_back('\\');
  out_.push_back(c);
}

// The escape at in_[p] == '\\' in a double-quoted string (`closing` '"') or a heredoc ('\0'),
// decoded and written inside `quote` quotes; returns where reading goes on. A backslash that
// starts no escape stands for itself.
size_t ViewBuilder::DecodeEscape(size_t p, size_t to, char closing, char quote) {
  const char c = p + 1 < to ? in_[p + 1] : '\0';
  const char* const kSimple = "n\nt\tr\rv\vf\fe\x1b\\\\";
  for (const char* s = kSimple; *s != '\0'; s += 2) {
    if (c == s[0]) {
      PutQuoted(s[1], quote);
      return p + 2;
    }
  }
  if (c == '$') {
    // Kept escaped inside "...", so that it reads as no variable.
    if (quote == '"') out_.push_back('\\');
    out_.push_back('$');
    return p + 2;
  }
  if (c == '"' && closing == '"') {
    PutQuoted('"', quote);
    return p + 2;
  }
  if (IsOctal(c)) {
    unsigned v = 0;
    size_t q = p + 1;
    for (; q < to && q < p + 4 && IsOctal(in_[q]); ++q)
      v = v * 8 + static_cast<unsigned>(in_[q] - '0');
    PutQuoted(static_cast<char>(v & 0xFF), quote);  // "\400" wraps round, as in PHP
    return q;
  }
  if (c == 'x' && p + 2 < to && HexDigitValue(in_[p + 2]) >= 0) {
    int v = HexDigitValue(in_[p + 2]);
    size_t q = p + 3;
    if (q < to && HexDigitValue(in_[q]) >= 0) v = v * 16 + HexDigitValue(in_[q++]);
    PutQuoted(static_cast<char>(v), quote);
    return q;
  }
  if (c == 'u') return DecodeCodepoint(p, to, quote);
  PutQuoted('\\', quote);
  return p + 1;
}

// "\u{hex}" as UTF-8; without the braces or past U+10FFFF PHP refuses the text, and the bytes
// stand for themselves here.
size_t ViewBuilder::DecodeCodepoint(size_t p, size_t to, char quote) {
  size_t q = p + 3;
  uint32_t v = 0;
  if (p + 2 < to && in_[p + 2] == '{') {
    for (; q < to && HexDigitValue(in_[q]) >= 0 && v <= 0x10FFFF; ++q) {
      v = v * 16 + static_cast<uint32_t>(HexDigitValue(in_[q]));
    }
  }
  if (q == p + 3 || q >= to || in_[q] != '}' || v > 0x10FFFF) {
    PutQuoted('\\', quote);
    return p + 1;
  }
  char bytes[4];
  size_t k = 0;
  if (v < 0x80) {
    bytes[k++] = static_cast<char>(v);
  } else if (v < 0x800) {
    bytes[k++] = static_cast<char>(0xC0 | (v >> 6));
  } else if (v < 0x10000) {
    bytes[k++] = static_cast<char>(0xE0 | (v >> 12));
    bytes[k++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
  } else {
    bytes[k++] = static_cast<char>(0xF0 | (v >> 18));
    bytes[k++] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    bytes[k++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
  }
  if (v >= 0x80) bytes[k++] = static_cast<char>(0x80 | (v & 0x3F));
  for (size_t i = 0; i < k; ++i) PutQuoted(bytes[i], quote);
  return q + 1;
}

// The contents of an interpolated string or heredoc, from pos_ to its end or to the next "{$" or
// "${", which hand over to the code. Plain parts are decoded and quoted for "..."; simple
// variables ("$a", "$a[0]", "$a->b") are copied as they stand.
void ViewBuilder::LexInterpolated() {
  const bool heredoc = mode_ == Mode::kHeredoc;
  const char closing = heredoc ? '\0' : '"';
  Mark(pos_);
  size_t p = pos_;
  while (p < n_) {
    const size_t run = p;
    while (p < n_ && !Is(in_[p], kStringStop)) ++p;
    Copy(run, p - run);
    if (p >= n_) break;
    const char c = in_[p];
    const char next = p + 1 < n_ ? in_[p + 1] : '\0';
    if (c == '"' && !heredoc) {
      out_.push_back('"');
      pos_ = p + 1;
      mode_ = Mode::kCode;
      last_ = Last::kOther;
      new_anchor_ = true;
      return;
    }
    if ((c == '\n' || c == '\r') && heredoc && HeredocEndsAt(p)) return;
    if (c == '\\') {
      p = DecodeEscape(p, n_, closing, '"');
    } else if (c == '$' && IsLabelStart(next)) {
      p = CopySimpleVariable(p);
    } else if ((c == '$' && next == '{') || (c == '{' && next == '$')) {
      return EnterInterpolation(p, c == '$');
    } else {
      PutQuoted(c, '"');
      ++p;
    }
  }
  pos_ = n_;
}

// At the line break at p, whether the heredoc's closing line follows; if so the string ends.
bool ViewBuilder::HeredocEndsAt(size_t p) {
  size_t after = 0;
  size_t indent = 0;
  if (!MarkerLineAt(p + NewlineLength(p), marker_, marker_length_, &after, &indent)) return false;
  out_.push_back('"');
  pos_ = after;
  mode_ = Mode::kCode;
  last_ = Last::kOther;
  new_anchor_ = true;
  return true;
}

size_t ViewBuilder::CopySimpleVariable(size_t p) {
  size_t q = p + 2;
  while (q < n_ && IsLabelChar(in_[q])) ++q;
  if (q < n_ && in_[q] == '[') {
    size_t r = q + 1;
    if (r < n_ && (in_[r] == '-' || in_[r] == '$')) ++r;
    while (r < n_ && IsLabelChar(in_[r])) ++r;
    if (r < n_ && in_[r] == ']' && r > q + 1) q = r + 1;
  } else {
    const size_t arrow = in_.compare(q, 2, "->") == 0    ? q + 2
                         : in_.compare(q, 3, "?->") == 0 ? q + 3
                                                         : 0;
    if (arrow != 0 && arrow < n_ && IsLabelStart(in_[arrow])) {
      q = arrow + 1;
      while (q < n_ && IsLabelChar(in_[q])) ++q;
    }
  }
  Copy(p, q - p);
  return q;
}

// "{$" or "${" (var_brace) at p inside a string: code up to the matching "}".
void ViewBuilder::EnterInterpolation(size_t p, bool var_brace) {
  Frame f{var_brace ? FrameKind::kVarBrace : FrameKind::kBrace, mode_, out_.size(), marker_,
          marker_length_};
  if (var_brace) out_.push_back('$');
  out_.push_back('{');
  Push(f);
  pos_ = p + (var_brace ? 2 : 1);
  mode_ = Mode::kCode;
  last_ = Last::kOther;
  gap_ = false;
  new_anchor_ = true;
  if (!var_brace) return;
  // "${name}" and "${name[...]}" name a variable: the name keeps its case.
  size_t q = pos_;
  while (q < n_ && IsLabelChar(in_[q])) ++q;
  if (q > pos_ && IsLabelStart(in_[pos_]) && q < n_ && (in_[q] == '}' || in_[q] == '[')) {
    Mark(pos_);
    Copy(pos_, q - pos_);
    pos_ = q;
    last_ = Last::kVariable;
  }
}

}  // namespace

bool HoldsPhpOpenTag(std::string_view text) {
  OpenTag tag;
  return FindOpenTag(text, 0, &tag);
}

uint64_t PhpView::RawOffset(uint64_t at) const {
  auto it = std::upper_bound(anchors.begin(), anchors.end(), at,
                             [](uint64_t v, const Anchor& a) { return v < a.view; });
  if (it == anchors.begin()) return 0;
  const Anchor& a = *std::prev(it);
  const uint64_t raw = a.raw + (at - a.view);
  // Inside a token the view may run longer than the raw text: never past the next token.
  return it == anchors.end() ? raw : std::min(raw, it->raw);
}

PhpView BuildPhpView(std::string_view text, PhpStart start, bool with_offsets) {
  PhpView view;
  ViewBuilder(text, &view, with_offsets).Build(start);
  return view;
}

}  // namespace quarnel
