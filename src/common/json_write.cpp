// The JSON text writers: compact, pretty and canonical, with one string
// escape rule and one float layout. Writing is not recursive, so a value of
// any depth is written without exhausting the stack.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common/json.hpp"

namespace kiv::json {

namespace {

using Array = Value::array_t;
using Object = Value::object_t;
using Members = Object::Container;
using Member = Object::value_type;

// Multiplying this by a byte value repeats that byte in all eight lanes, so one subtraction or XOR
// acts on a whole word.
constexpr std::uint64_t kWriteOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kWriteHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes needs an escape: a quotation mark, a
// backslash or a byte below 0x20.
inline bool needs_escape(std::uint64_t w) {
  // XOR turns a matching byte into zero. Subtracting one then sets that byte's high bit, and the
  // complement mask drops bytes whose high bit was already set. A borrow can mark a neighbour
  // wrongly, but only above a real match, so the answer for the whole word is exact while the
  // position is not.
  const std::uint64_t quote = w ^ (kWriteOnes * '"');
  const std::uint64_t backslash = w ^ (kWriteOnes * '\\');
  const std::uint64_t found = ((quote - kWriteOnes) & ~quote) | ((backslash - kWriteOnes) & ~backslash) |
                              ((w - kWriteOnes * 0x20) & ~w);
  return (found & kWriteHighs) != 0;
}

inline const Members& members_of(const Value& v) { return v.get_ref<const Object&>(); }
inline const Array& elements_of(const Value& v) { return v.get_ref<const Array&>(); }

inline bool byte_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <class Int>
void append_integer(std::string& out, Int v) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Rebuilds the text from the shortest digits and the decimal exponent, so the layout is chosen
// here and not by the library. A finite result carries a point or an exponent, which keeps it
// distinct from an integer: 3 gives 3.0.
void append_float(std::string& out, double v) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Both zeros compare equal to 0, so the sign has to be read from the sign bit.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  if (r.ec != std::errc()) fatal("json writer: float conversion failed");
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // A double needs at most 17 digits to round-trip.
  char digits[24];
  std::size_t n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  const bool negative_exponent = *p == '-';
  ++p;
  int e = 0;
  for (; p != r.ptr; ++p) e = e * 10 + (*p - '0');
  if (negative_exponent) e = -e;

  // Plain notation covers exponents -5 to 15. With digits 1234, exponent -5 gives 0.00001234;
  // digits 12345 with exponent 3 give 1234.5; digit 1 with exponent 15 gets fifteen zeros and then
  // .0.
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits, n);
    } else if (n > static_cast<std::size_t>(e) + 1) {
      out.append(digits, static_cast<std::size_t>(e) + 1);
      out.push_back('.');
      out.append(digits + e + 1, n - static_cast<std::size_t>(e) - 1);
    } else {
      out.append(digits, n);
      out.append(static_cast<std::size_t>(e) + 1 - n, '0');
      out += ".0";
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(negative_exponent ? '-' : '+');
  // The exponent is written again without the library's zero padding, so 1e-06 comes out as 1e-6.
  append_integer(out, negative_exponent ? -e : e);
}

void append_scalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
      out += "null";
      return;
    case nlohmann::detail::value_t::boolean:
      out += v.get_ref<const Value::boolean_t&>() ? "true" : "false";
      return;
    case nlohmann::detail::value_t::number_integer:
      append_integer(out, v.get_ref<const Value::number_integer_t&>());
      return;
    case nlohmann::detail::value_t::number_unsigned:
      append_integer(out, v.get_ref<const Value::number_unsigned_t&>());
      return;
    case nlohmann::detail::value_t::number_float:
      append_float(out, v.get_ref<const Value::number_float_t&>());
      return;
    case nlohmann::detail::value_t::string:
      append_string(out, v.get_ref<const Value::string_t&>());
      return;
    // Arrays and objects do not get here from Writer, because open() handles them first.
    default:
      fatal("json writer: a binary or discarded value cannot be written");
  }
}

enum class Style { compact, pretty, canonical };

// Walks the value with an explicit stack holding one frame per open, non-empty container. The
// style is a template parameter, so the choices between styles are settled at compile time.
template <Style kStyle>
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void write(const Value& root) {
    open(root);
    while (!stack_.empty()) {
      const std::size_t depth = stack_.size();
      Frame& f = stack_.back();
      if (f.next == f.count) {
        // Copied out because pop_back() ends the life of the frame that f refers to.
        const bool is_object = f.is_object;
        // Drops this object's slice of sorted_. For an array this changes nothing, since objects
        // nested in it have already removed theirs.
        if constexpr (kStyle == Style::canonical) sorted_.resize(f.sorted_base);
        stack_.pop_back();
        // The closing bracket lines up with the line that opened the container, one level
        // shallower than its children.
        if constexpr (kStyle == Style::pretty) newline(depth - 1);
        out_.push_back(is_object ? '}' : ']');
        continue;
      }
      if (f.next != 0) out_.push_back(',');
      if constexpr (kStyle == Style::pretty) newline(depth);
      const Value* child;
      if (f.is_object) {
        const Member* m;
        if constexpr (kStyle == Style::canonical) {
          m = sorted_[f.sorted_base + f.next];
        } else {
          m = &members_of(*f.value)[f.next];
        }
        append_string(out_, m->first);
        out_.push_back(':');
        if constexpr (kStyle == Style::pretty) out_.push_back(' ');
        child = &m->second;
      } else {
        child = &elements_of(*f.value)[f.next];
      }
      // Advancing first makes the loop resume at the next sibling once the child's own frame has
      // been popped.
      ++f.next;
      open(*child);  // may grow the stack; `f` is not used after this
    }
  }

 private:
  // Frames borrow pointers into the caller's tree, so the tree must stay unchanged during write().
  struct Frame {
    const Value* value;
    bool is_object;
    std::size_t next;
    std::size_t count;
    std::size_t sorted_base;
  };

  void newline(std::size_t depth) {
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  // Writes a scalar, or the opening of a container and stacks it.
  void open(const Value& v) {
    if (v.is_array()) {
      const std::size_t n = elements_of(v).size();
      // Empty containers get no frame, so pretty output keeps them on one line and every stacked
      // frame has at least one child.
      if (n == 0) {
        out_ += "[]";
        return;
      }
      out_.push_back('[');
      stack_.push_back(Frame{&v, false, 0, n, sorted_.size()});
    } else if (v.is_object()) {
      const Members& members = members_of(v);
      if (members.empty()) {
        out_ += "{}";
        return;
      }
      out_.push_back('{');
      std::size_t base = 0;
      if constexpr (kStyle == Style::canonical) {
        base = sorted_.size();
        for (const Member& m : members) sorted_.push_back(&m);
        // std::string compares its bytes as unsigned char, shorter prefix first.
        std::stable_sort(sorted_.begin() + static_cast<std::ptrdiff_t>(base), sorted_.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
      }
      stack_.push_back(Frame{&v, true, 0, members.size(), base});
    } else {
      append_scalar(out_, v);
    }
  }

  std::string& out_;
  std::vector<Frame> stack_;
  // Grows and shrinks in step with stack_. If an outer object holds slots 0 to 2, a nested one
  // with two members starts at base 3 and closing it resizes back to 3. Frames keep an index
  // because growth may move the storage.
  std::vector<const Member*> sorted_;  // member order of the open objects (canonical)
};

}  // namespace

std::string ParseError::to_string() const {
  std::string s = message;
  s += " at line ";
  s += std::to_string(position.line);
  s += " column ";
  s += std::to_string(position.column);
  return s;
}

// Copies unescaped stretches in one append each and breaks them only at bytes needing an escape.
// The text must not view out itself, since appending can move that storage.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  // Start of the text that has been scanned but not yet copied.
  const char* run = p;
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // The word test says only that a match exists, so the byte loop below finds where. That loop
      // also handles a tail shorter than eight bytes.
      if (needs_escape(w)) break;
      p += 8;
    }
    while (p != end && !byte_needs_escape(static_cast<unsigned char>(*p))) ++p;
    if (p == end) break;
    out.append(run, p);
    const auto c = static_cast<unsigned char>(*p++);
    run = p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(run, p);
  out.push_back('"');
}

std::string format_float(double value) {
  std::string s;
  append_float(s, value);
  return s;
}

void append_compact(std::string& out, const Value& value) {
  Writer<Style::compact>(out).write(value);
}

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  Writer<Style::pretty>(out).write(value);
  return out;
}

// Objects that differ only in the order of distinct keys give the same text: members b, a are
// written as a, b. Array order is kept.
std::string write_canonical(const Value& value) {
  std::string out;
  Writer<Style::canonical>(out).write(value);
  return out;
}

// Returns an empty string for a non-object, a missing key or a non-string member, so callers
// cannot tell these from a stored empty string.
std::string text_member(const Value& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Removes the first member with this key without shifting the rest, at the price of their order:
// removing b from a, b, c, d leaves a, d, c.
bool swap_remove(Value& object, std::string_view key) {
  if (!object.is_object()) return false;
  Members& members = object.get_ref<Object&>();
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const Member& m) { return m.first == key; });
  if (it == members.end()) return false;
  auto last = members.end() - 1;
  // When the match is already last, rebuilding would destroy the very member it then reads from,
  // so popping alone does the job.
  if (it != last) {
    // Keys are const inside the member list, so the slot is rebuilt in place.
    it->~Member();
    new (&*it) Member(std::move(*last));
  }
  members.pop_back();
  return true;
}

}  // namespace kiv::json
