// The strict JSON text reader.
//
// A hand-written, non-recursive reader that builds nlohmann::ordered_json
// values in place. It controls what nlohmann's own parser does not: the
// exact error messages and positions, the nesting limit, repeated member
// keys and the positions of values for callers that report them.
//
// Positions follow one rule: an error is reported at the column of the last
// byte consumed when it was found; when the reader was looking at a byte it
// had not consumed yet (an unexpected character), that byte counts as
// consumed. Columns are 1-based byte counts on their line, 0 when nothing of
// the line was consumed.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace kiv::json {

namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

using Array = Value::array_t;
using Object = Value::object_t;
using Members = Object::Container;
using Member = Object::value_type;

// Objects with at least this many members get a hash index for the
// repeated-key check; smaller ones are searched linearly.
constexpr std::size_t kIndexFrom = 16;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes ends the plain part of a string: a
// quotation mark, a backslash, a control character or a non-ASCII byte.
inline bool has_string_special(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t below_space = w - kOnes * 0x20;  // high bit set where byte < 0x20 (ASCII)
  return ((zero_quote | zero_backslash | below_space | w) & kHighs) != 0;
}

struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Line and column of byte offset `index`: the column counts the bytes of
// the line before `index`.
Position position_of(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Position{line, index - line_start};
}

// What the reader records besides the value.
//  - Nothing: the value only.
//  - Repeats: the repeated member keys (rare), with their positions; the
//    positions of values are found later, and only for a value that is
//    reported (`locate`).
//  - All: a full source map, every value's position hashed by its address.
enum class Track : std::uint8_t { Nothing, Repeats, All };

// What the reader remembers about one member or element of an open
// container, when all positions are recorded.
struct ChildInfo {
  Position key_end;
  Position value_end;
  std::vector<SourceMap::Repeat> repeats;  // of the child, when it is an object
};

// Members of an object being read. They are gathered here and moved into
// the object when it closes: the member list of ordered_json copies its
// values (deeply) when it grows, since its keys are const; this list moves
// them.
using Staged = std::vector<std::pair<std::string, Value>>;

struct Frame {
  Value* value = nullptr;
  bool is_object = false;
  Staged members;
  // Open-addressing index over the members (slot = member index + 1).
  std::vector<std::uint32_t> index;
  std::size_t indexed = 0;  // members entered in `index`
  // Recording of repeats and positions only.
  std::size_t current = 0;  // child being read
  std::vector<SourceMap::Repeat> repeats;  // of this object
  // All positions: one entry per child.
  std::vector<ChildInfo> children;
  // Repeats only: the repeats of children that are objects, by child index,
  // entered into the map once the children have their final addresses.
  std::vector<std::pair<std::size_t, std::vector<SourceMap::Repeat>>> child_repeats;
};

template <Track kMode>
class Reader {
  static constexpr bool kTrack = kMode == Track::All;
  static constexpr bool kRepeats = kMode != Track::Nothing;

 public:
  Reader(std::string_view text, SourceMap* map, bool unique_root_keys = false)
      : text_(text), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
        map_(map), unique_root_keys_(unique_root_keys) {
    frames_.reserve(kMaxDepth);
  }

  // Reads the string whose opening quote is at `quote`; `after` is set just
  // past its closing quote. For the locator, over text this reader accepted.
  bool string_at(const char* quote, std::string_view& out, const char*& after) {
    p_ = quote + 1;
    if (!read_string(out)) return false;
    after = p_;
    return true;
  }

  Result<Value, ParseError> run() {
    Value root;
    if (!read_document(root)) {
      std::string message = owned_error_.empty() ? std::string(error_) : std::move(owned_error_);
      return Err(ParseError{std::move(message), position_of(text_, error_index_)});
    }
    return Result<Value, ParseError>(std::move(root));
  }

 private:
  std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }
  // The offset that counts the byte being looked at as consumed.
  std::size_t peeked() const { return p_ == end_ ? consumed() : consumed() + 1; }

  bool fail(const char* message, std::size_t index) {
    error_ = message;
    error_index_ = index;
    return false;
  }

  Position here() const { return Position{line_, consumed() - line_start_}; }

  void skip_whitespace() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        if constexpr (kTrack) {
          ++line_;
          line_start_ = consumed();
        }
      } else {
        break;
      }
    }
  }

  bool read_document(Value& root) {
    skip_whitespace();
    if (!read_tree(root)) return false;
    if constexpr (kTrack) map_->root_end = here();
    if constexpr (kRepeats) {
      if (!root_repeats_.empty()) map_->repeats[nullptr] = std::move(root_repeats_);
    }
    skip_whitespace();
    if (p_ != end_) return fail(kTrailingCharacters, peeked());
    return true;
  }

  // Reads one value into `root`, arrays and objects with an explicit stack.
  bool read_tree(Value& root) {
    Value* target = &root;
    for (;;) {
      // Read a value into *target.
      skip_whitespace();
      if (p_ == end_) return fail(kEofValue, peeked());
      bool opened = false;
      switch (*p_) {
        case '[':
        case '{': {
          if (depth_ + 1 >= kMaxDepth) return fail(kRecursionLimit, peeked());
          const bool is_object = *p_ == '{';
          ++p_;
          *target = Value(is_object ? nlohmann::detail::value_t::object
                                    : nlohmann::detail::value_t::array);
          push_frame(target, is_object);
          opened = true;
          break;
        }
        case '"': {
          ++p_;
          std::string_view s;
          if (!read_string(s)) return false;
          *target = std::string(s);
          break;
        }
        case 't':
          if (!read_ident("true")) return false;
          *target = true;
          break;
        case 'f':
          if (!read_ident("false")) return false;
          *target = false;
          break;
        case 'n':
          if (!read_ident("null")) return false;
          *target = nullptr;
          break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          if (!read_number(*target)) return false;
          break;
        default:
          return fail(kExpectedValue, peeked());
      }

      if (opened) {
        Frame& f = frames_[depth_ - 1];
        skip_whitespace();
        if (!f.is_object) {
          if (p_ == end_) return fail(kEofList, peeked());
          if (*p_ != ']') {
            target = new_element(f);
            continue;
          }
          ++p_;
        } else {
          if (p_ == end_) return fail(kEofObject, peeked());
          if (*p_ == '"') {
            if (!read_member_key(f, target)) return false;
            continue;
          }
          if (*p_ != '}') return fail(kKeyMustBeString, peeked());
          ++p_;
        }
        close_frame();
      }

      // The value just read is complete; walk up through the containers
      // that it completes until one of them expects another value.
      for (;;) {
        if (depth_ == 0) return true;
        Frame& f = frames_[depth_ - 1];
        if constexpr (kTrack) f.children[f.current].value_end = here();
        skip_whitespace();
        if (!f.is_object) {
          if (p_ == end_) return fail(kEofList, peeked());
          const char c = *p_;
          if (c == ',') {
            ++p_;
            skip_whitespace();
            if (p_ == end_) return fail(kEofValue, peeked());
            if (*p_ == ']') return fail(kTrailingComma, peeked());
            target = new_element(f);
            break;
          }
          if (c != ']') return fail(kExpectedListEnd, peeked());
          ++p_;
          close_frame();
        } else {
          if (p_ == end_) return fail(kEofObject, peeked());
          const char c = *p_;
          if (c == ',') {
            ++p_;
            skip_whitespace();
            if (p_ == end_) return fail(kEofValue, peeked());
            if (*p_ == '"') {
              if (!read_member_key(f, target)) return false;
              break;
            }
            if (*p_ == '}') return fail(kTrailingComma, peeked());
            return fail(kKeyMustBeString, peeked());
          }
          if (c != '}') return fail(kExpectedObjectEnd, peeked());
          ++p_;
          close_frame();
        }
      }
    }
  }

  void push_frame(Value* value, bool is_object) {
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.value = value;
    f.is_object = is_object;
    f.members.clear();
    f.index.clear();
    f.indexed = 0;
    if constexpr (kRepeats) {
      f.current = 0;
      f.repeats.clear();
    }
    if constexpr (kTrack) f.children.clear();
  }

  // Ends the innermost container. Its children have reached their final
  // addresses, so their positions go into the map now.
  void close_frame() {
    Frame& f = frames_[depth_ - 1];
    if (f.is_object && !f.members.empty()) {
      Members& members = f.value->get_ref<Object&>();
      members.reserve(f.members.size());
      for (auto& m : f.members) members.emplace_back(std::move(m.first), std::move(m.second));
      f.members.clear();
    }
    if constexpr (kTrack) {
      if (f.is_object) {
        Members& members = f.value->get_ref<Object&>();
        for (std::size_t i = 0; i < members.size(); ++i) {
          const Value* child = &members[i].second;
          ChildInfo& info = f.children[i];
          map_->key_end[child] = info.key_end;
          map_->value_end[child] = info.value_end;
          if (!info.repeats.empty()) map_->repeats[child] = std::move(info.repeats);
        }
      } else {
        Array& elements = f.value->get_ref<Array&>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
          const Value* child = &elements[i];
          ChildInfo& info = f.children[i];
          map_->value_end[child] = info.value_end;
          if (!info.repeats.empty()) map_->repeats[child] = std::move(info.repeats);
        }
      }
      if (depth_ == 1) {
        root_repeats_ = std::move(f.repeats);
      } else {
        Frame& parent = frames_[depth_ - 2];
        parent.children[parent.current].repeats = std::move(f.repeats);
      }
    } else if constexpr (kRepeats) {
      if (!f.child_repeats.empty()) {
        for (auto& [i, repeats] : f.child_repeats) {
          const Value* child = f.is_object
                                   ? &static_cast<Members&>(f.value->get_ref<Object&>())[i].second
                                   : &f.value->get_ref<Array&>()[i];
          map_->repeats[child] = std::move(repeats);
        }
        f.child_repeats.clear();
      }
      if (!f.repeats.empty()) {
        if (depth_ == 1) {
          root_repeats_ = std::move(f.repeats);
        } else {
          Frame& parent = frames_[depth_ - 2];
          parent.child_repeats.emplace_back(parent.current, std::move(f.repeats));
        }
        f.repeats.clear();
      }
    }
    --depth_;
  }

  Value* new_element(Frame& f) {
    Array& elements = f.value->get_ref<Array&>();
    elements.emplace_back();
    if constexpr (kRepeats) f.current = elements.size() - 1;
    if constexpr (kTrack) f.children.emplace_back();
    return &elements.back();
  }

  // Reads a member key (the reader stands on its opening quote) and the
  // colon after it; points `target` at the member's value.
  bool read_member_key(Frame& f, Value*& target) {
    ++p_;
    std::string_view key;
    if (!read_string(key)) return false;
    Position key_end;
    if constexpr (kTrack) key_end = here();

    Staged& members = f.members;
    const std::size_t found = find_member(f, members, key);
    if (found == members.size()) {
      members.emplace_back(std::string(key), Value());
      if (f.indexed != 0 || members.size() >= kIndexFrom) add_to_index(f, members);
      target = &members.back().second;
      if constexpr (kRepeats) f.current = members.size() - 1;
      if constexpr (kTrack) {
        f.children.emplace_back();
        f.children.back().key_end = key_end;
      }
    } else {
      if (unique_root_keys_ && depth_ == 1) {
        owned_error_ = "duplicate field `" + std::string(key) + "`";
        return fail("", consumed());
      }
      // A repeated key keeps its first place and takes the new value.
      target = &members[found].second;
      if constexpr (kTrack) {
        forget_descendants(*target);
        f.repeats.push_back(SourceMap::Repeat{found, members.size(), std::string(key), key_end});
        f.current = found;
        f.children[found].repeats.clear();
      } else if constexpr (kRepeats) {
        // Repeats are rare: only then is anything recorded, and the position
        // of the repeated key is counted from the last one found.
        if (!map_->repeats.empty()) forget_descendants(*target);
        std::erase_if(f.child_repeats, [&](const auto& entry) { return entry.first == found; });
        f.repeats.push_back(
            SourceMap::Repeat{found, members.size(), std::string(key), position_at(consumed())});
        f.current = found;
      }
    }

    skip_whitespace();
    if (p_ == end_) return fail(kEofObject, peeked());
    if (*p_ != ':') return fail(kExpectedColon, peeked());
    ++p_;
    return true;
  }

  static std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

  std::size_t find_member(Frame& f, const Staged& members, std::string_view key) {
    const std::size_t n = members.size();
    if (f.indexed == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (members[i].first == key) return i;
      }
      return n;
    }
    const std::size_t mask = f.index.size() - 1;
    for (std::size_t slot = hash_key(key) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t entry = f.index[slot];
      if (entry == 0) return n;
      if (members[entry - 1].first == key) return entry - 1;
    }
  }

  // Enters the members not yet in the index, growing it to keep it at most
  // half full.
  void add_to_index(Frame& f, const Staged& members) {
    const std::size_t n = members.size();
    if (f.index.size() < 2 * n) {
      std::size_t size = 64;
      while (size < 4 * n) size *= 2;
      f.index.assign(size, 0);
      f.indexed = 0;
    }
    const std::size_t mask = f.index.size() - 1;
    for (; f.indexed < n; ++f.indexed) {
      std::size_t slot = hash_key(members[f.indexed].first) & mask;
      while (f.index[slot] != 0) slot = (slot + 1) & mask;
      f.index[slot] = static_cast<std::uint32_t>(f.indexed + 1);
    }
  }

  // The position of byte offset `offset`, counting lines on from the last
  // position asked for; offsets must come in increasing order.
  Position position_at(std::size_t offset) {
    const char* q = begin_ + cursor_offset_;
    const char* const stop = begin_ + offset;
    while (q < stop) {
      const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(stop - q));
      if (nl == nullptr) break;
      q = static_cast<const char*>(nl) + 1;
      ++cursor_line_;
      cursor_line_start_ = static_cast<std::size_t>(q - begin_);
    }
    cursor_offset_ = offset;
    return Position{cursor_line_, offset - cursor_line_start_};
  }

  // A value about to be replaced by a repeated key: drop the positions of
  // everything inside it, whose addresses are about to be freed.
  void forget_descendants(const Value& old) {
    if (!old.is_structured()) return;
    std::vector<const Value*> stack{&old};
    while (!stack.empty()) {
      const Value* v = stack.back();
      stack.pop_back();
      auto forget = [&](const Value* child) {
        map_->value_end.erase(child);
        map_->key_end.erase(child);
        map_->repeats.erase(child);
        if (child->is_structured()) stack.push_back(child);
      };
      if (v->is_object()) {
        for (const Member& m : v->get_ref<const Object&>()) forget(&m.second);
      } else {
        for (const Value& e : v->get_ref<const Array&>()) forget(&e);
      }
    }
  }

  bool read_ident(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p_ == end_) return fail(kEofValue, consumed());
      const char c = *p_++;
      if (c != word[i]) return fail(kExpectedIdent, consumed());
    }
    return true;
  }

  // Reads a string body (the opening quote is consumed). `out` views the
  // text itself when there was no escape, else the reader's scratch buffer.
  bool read_string(std::string_view& out) {
    const char* start = p_;
    const char* segment = p_;
    bool escaped = false;
    bool bad_utf8 = false;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (has_string_special(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return fail(kEofString, consumed());
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        if (!escaped) {
          scratch_.clear();
          escaped = true;
        }
        scratch_.append(segment, p_);
        ++p_;
        if (!read_escape()) return false;
        segment = p_;
      } else if (c < 0x20) {
        ++p_;
        return fail(kControlCharacter, consumed());
      } else {
        const std::size_t n = common::utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                            reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) {
          // Reported once the string is complete, as other faults in it
          // take precedence.
          bad_utf8 = true;
          ++p_;
        } else {
          p_ += n;
        }
      }
    }
    if (escaped) {
      scratch_.append(segment, p_);
      out = scratch_;
    } else {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    }
    ++p_;
    if (bad_utf8) return fail(kInvalidCodePoint, consumed());
    return true;
  }

  // One escape; the backslash is consumed.
  bool read_escape() {
    if (p_ == end_) return fail(kEofString, consumed());
    const char c = *p_++;
    switch (c) {
      case '"': scratch_.push_back('"'); return true;
      case '\\': scratch_.push_back('\\'); return true;
      case '/': scratch_.push_back('/'); return true;
      case 'b': scratch_.push_back('\b'); return true;
      case 'f': scratch_.push_back('\f'); return true;
      case 'n': scratch_.push_back('\n'); return true;
      case 'r': scratch_.push_back('\r'); return true;
      case 't': scratch_.push_back('\t'); return true;
      case 'u': break;
      default: return fail(kInvalidEscape, consumed());
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kLoneSurrogate, consumed());
    if (unit < 0xD800 || unit > 0xDBFF) {
      common::utf8::append(scratch_, unit);
      return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    if (p_ == end_) return fail(kEofString, consumed());
    if (*p_++ != '\\') return fail(kEndOfHexEscape, consumed());
    if (p_ == end_) return fail(kEofString, consumed());
    if (*p_++ != 'u') return fail(kEndOfHexEscape, consumed());
    std::uint32_t trail = 0;
    if (!read_hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail(kLoneSurrogate, consumed());
    common::utf8::append(scratch_, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail(kEofString, consumed());
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(*p_++);
      if (h < 0) return fail(kInvalidEscape, consumed());
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    out = v;
    return true;
  }

  // A number by the JSON grammar. Integers without fraction or exponent
  // stay integers when they fit (unsigned when not negative or zero, signed
  // when negative: "-0" is the integer 0, accepted wherever 0 is);
  // everything else is a double, rounded correctly.
  bool read_number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail(kEofValue, consumed());
    }
    bool nonzero = false;  // any non-zero digit before the exponent
    bool fits = true;      // the integer part fits 64 unsigned bits
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail(kInvalidNumber, peeked());
    } else if (*p_ >= '1' && *p_ <= '9') {
      nonzero = true;
      for (; p_ != end_ && is_digit(*p_); ++p_) {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
      }
    } else {
      ++p_;
      return fail(kInvalidNumber, consumed());
    }

    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      const char* digits = p_;
      for (; p_ != end_ && is_digit(*p_); ++p_) nonzero = nonzero || *p_ != '0';
      if (p_ == digits) return fail(p_ == end_ ? kEofValue : kInvalidNumber, peeked());
      is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative_exponent = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        negative_exponent = *p_ == '-';
        ++p_;
      }
      if (p_ == end_) return fail(kEofValue, consumed());
      if (!is_digit(*p_)) {
        ++p_;
        return fail(kInvalidNumber, consumed());
      }
      std::int32_t exponent = 0;
      for (; p_ != end_ && is_digit(*p_); ++p_) {
        const int digit = *p_ - '0';
        if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
          // An exponent beyond 32 bits: zero, or out of range.
          ++p_;
          if (nonzero && !negative_exponent) return fail(kNumberOutOfRange, consumed());
          while (p_ != end_ && is_digit(*p_)) ++p_;
          out = negative ? -0.0 : 0.0;
          return true;
        }
        exponent = exponent * 10 + digit;
      }
      is_float = true;
    }

    if (!is_float && fits) {
      if (!negative) {
        out = magnitude;
        return true;
      }
      if (magnitude == 0) {
        out = std::uint64_t{0};
        return true;
      }
      if (magnitude <= (std::uint64_t{1} << 63)) {
        out = static_cast<std::int64_t>(0 - magnitude);
        return true;
      }
    }

    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (is_huge(start)) return fail(kNumberOutOfRange, consumed());
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
      fatal("json reader: a number of the JSON grammar did not convert");
    }
    out = d;
    return true;
  }

  // Whether the number text [start, p_) that did not fit a double was too
  // large (rather than too small): the decimal exponent of its first
  // significant digit decides.
  bool is_huge(const char* start) const {
    const char* q = start;
    if (*q == '-') ++q;
    std::int64_t magnitude = 0;
    if (*q != '0') {
      for (; q != p_ && is_digit(*q); ++q) ++magnitude;
    } else {
      ++q;
    }
    if (q != p_ && *q == '.') {
      ++q;
      if (magnitude == 0) {
        for (; q != p_ && *q == '0'; ++q) --magnitude;
      }
      while (q != p_ && is_digit(*q)) ++q;
    }
    std::int64_t exponent = 0;
    if (q != p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      const bool neg = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q != p_; ++q) exponent = exponent * 10 + (*q - '0');  // fits: 32-bit checked
      if (neg) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  std::string_view text_;
  const char* begin_;
  const char* p_;
  const char* end_;
  SourceMap* map_;
  bool unique_root_keys_ = false;
  std::string owned_error_;  // a message built at run time, when set
  std::size_t depth_ = 0;
  std::vector<Frame> frames_;
  std::string scratch_;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::vector<SourceMap::Repeat> root_repeats_;
  // Repeats only: where `position_at` last counted lines to.
  std::size_t cursor_offset_ = 0;
  std::size_t cursor_line_ = 1;
  std::size_t cursor_line_start_ = 0;
  const char* error_ = "";
  std::size_t error_index_ = 0;
};

// Finds where a value of a parsed document stood in its text, without a
// source map: the value's path (child indexes and member keys) is looked up
// in the document, then followed through the text with a skimming pass that
// builds nothing. The text is the one the document was read from, so it is
// well-formed; anything unexpected (another text) ends the search at the
// place of the root, never past the text.
//
// A repeated member key leaves one member in the document: its key stands
// where the key first occurred and its value is the last one given, as in a
// full source map.
class Locator {
 public:
  explicit Locator(std::string_view text)
      : text_(text), begin_(text.data()), end_(text.data() + text.size()), keys_(text, nullptr) {}

  Position find(const Value& root, const Value* at, bool after_key) {
    const char* p = begin_;
    skip_whitespace(p);
    if (at == nullptr || at == &root) return root_end(p);
    std::vector<Step> path;
    if (!path_to(root, at, path) || (after_key && path.back().key == nullptr)) return root_end(p);
    const char* key_end = nullptr;
    for (const Step& step : path) {
      const bool found = step.key != nullptr ? enter_member(p, *step.key, key_end)
                                             : enter_element(p, step.index);
      if (!found) return root_end(begin_);
    }
    if (after_key) return position_of(text_, offset(key_end));
    if (!skip_value(p)) return root_end(begin_);
    return position_of(text_, offset(p));
  }

 private:
  // One step down from a container: the member with `key` or element `index`.
  struct Step {
    const std::string* key = nullptr;
    std::size_t index = 0;
  };

  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - begin_); }

  Position root_end(const char* p) {
    skip_whitespace(p);
    if (!skip_value(p)) return position_of(text_, text_.size());
    return position_of(text_, offset(p));
  }

  // The steps from `root` down to the value at address `at`, by a search of
  // the whole document (only done for a value that is reported).
  static bool path_to(const Value& root, const Value* at, std::vector<Step>& path) {
    struct Open {
      const Value* container;
      std::size_t next;
    };
    std::vector<Open> open;
    if (root.is_structured()) open.push_back({&root, 0});
    while (!open.empty()) {
      const Value* container = open.back().container;
      const std::size_t i = open.back().next;
      const Value* child = nullptr;
      if (container->is_object()) {
        const Members& members = container->get_ref<const Object&>();
        if (i < members.size()) child = &members[i].second;
      } else {
        const Array& elements = container->get_ref<const Array&>();
        if (i < elements.size()) child = &elements[i];
      }
      if (child == nullptr) {
        open.pop_back();
        continue;
      }
      ++open.back().next;
      if (child == at) {
        for (const Open& o : open) {
          const std::size_t index = o.next - 1;
          if (o.container->is_object()) {
            const Members& members = o.container->get_ref<const Object&>();
            path.push_back({&members[index].first, index});
          } else {
            path.push_back({nullptr, index});
          }
        }
        return true;
      }
      if (child->is_structured()) open.push_back({child, 0});
    }
    return false;
  }

  void skip_whitespace(const char*& p) const {
    while (p != end_ && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  }

  // Past the string whose opening quote is at `p`.
  bool skip_string(const char*& p) const {
    ++p;
    while (p != end_) {
      const char c = *p++;
      if (c == '"') return true;
      if (c == '\\') {
        if (p == end_) return false;
        ++p;
      }
    }
    return false;
  }

  // Past the value that starts at `p`.
  bool skip_value(const char*& p) const {
    if (p == end_) return false;
    if (*p == '"') return skip_string(p);
    if (*p != '[' && *p != '{') {
      while (p != end_ && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\t' &&
             *p != '\r' && *p != '\n') {
        ++p;
      }
      return true;
    }
    std::size_t depth = 0;
    while (p != end_) {
      const char c = *p;
      if (c == '"') {
        if (!skip_string(p)) return false;
        continue;
      }
      ++p;
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  // From the start of an array to the start of its element `index`.
  bool enter_element(const char*& p, std::size_t index) const {
    if (p == end_ || *p != '[') return false;
    ++p;
    for (std::size_t i = 0; i < index; ++i) {
      skip_whitespace(p);
      if (!skip_value(p)) return false;
      skip_whitespace(p);
      if (p == end_ || *p != ',') return false;
      ++p;
    }
    skip_whitespace(p);
    return p != end_;
  }

  // From the start of an object to the start of the last value given for
  // `key`; `key_end` is set just after the key's first occurrence.
  bool enter_member(const char*& p, const std::string& key, const char*& key_end) {
    if (p == end_ || *p != '{') return false;
    ++p;
    const char* value = nullptr;
    key_end = nullptr;
    for (;;) {
      skip_whitespace(p);
      if (p == end_ || *p != '"') return false;
      const char* after = nullptr;
      std::string_view name;
      if (!keys_.string_at(p, name, after)) return false;
      p = after;
      skip_whitespace(p);
      if (p == end_ || *p != ':') return false;
      ++p;
      skip_whitespace(p);
      if (name == key) {
        if (key_end == nullptr) key_end = after;
        value = p;
      }
      if (!skip_value(p)) return false;
      skip_whitespace(p);
      if (p == end_) return false;
      if (*p == '}') break;
      if (*p != ',') return false;
      ++p;
    }
    if (value == nullptr) return false;
    p = value;
    return true;
  }

  std::string_view text_;
  const char* begin_;
  const char* end_;
  Reader<Track::Nothing> keys_;  // decodes member keys (escapes)
};

}  // namespace

Result<Value, ParseError> parse(std::string_view text) {
  return Reader<Track::Nothing>(text, nullptr).run();
}

Result<Value, ParseError> parse_unique_root_keys(std::string_view text) {
  return Reader<Track::Nothing>(text, nullptr, true).run();
}

Result<Value, ParseError> parse(std::string_view text, SourceMap& map) {
  map = SourceMap{};
  return Reader<Track::All>(text, &map).run();
}

Result<Value, ParseError> parse_keeping_repeats(std::string_view text, SourceMap& map) {
  map = SourceMap{};
  return Reader<Track::Repeats>(text, &map).run();
}

Position locate(std::string_view text, const Value& root, const Value* at, bool after_key) {
  return Locator(text).find(root, at, after_key);
}

}  // namespace kiv::json
