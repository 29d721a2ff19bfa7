#include "common/url.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unicode.hpp"

namespace kiv::common {
namespace {

using Text = std::u32string;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The percent-encode sets of the standard, as the extra ASCII characters
// each one adds to the C0 control set (C0 controls and everything above
// "~" are always encoded).
enum class EncodeSet { Userinfo, Path, SpecialQuery, Fragment };

bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::SpecialQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case EncodeSet::Path:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '^' ||
             b == '`' || b == '{' || b == '}';
    case EncodeSet::Userinfo:
      return in_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void percent_encode(std::string& out, char32_t cp, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, cp);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

// Percent-decodes the UTF-8 form of `input` into bytes.
std::string percent_decode(const Text& input) {
  std::string bytes = encode_utf8(input);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

// ------------------------------------------------------------------ IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(const Text& in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> char32_t { return at < in.size() ? in[at] : char32_t(0xFFFFFFFF); };
  const char32_t kEof = 0xFFFFFFFF;
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c(p))) return std::nullopt;
        while (is_ascii_digit(c(p))) {
          const unsigned digit = c(p) - '0';
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':') {
      ++p;
      if (c(p) == kEof) return std::nullopt;
    } else if (c(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of at least two zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ------------------------------------------------------------------ IPv4

// One part of an IPv4 host: decimal, "0x" hex or "0" octal. Values above
// 2^32 are clamped there (they fail anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (c >= '0' && c < '0' + std::min(radix, 10u)) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > (1ull << 32)) value = 1ull << 32;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return false;
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Err(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return Err(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Err(std::string("invalid IPv4 address"));
  }
  const std::size_t n = numbers.size();
  if (numbers.back() >= (1ull << (8 * (5 - n)))) return Err(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ------------------------------------------------------------------ host

bool is_forbidden_domain_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

Result<std::string, std::string> parse_host(const Text& input, DomainToAscii to_ascii) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Err(std::string("invalid IPv6 address"));
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return Err(std::string("invalid IPv6 address"));
    return serialize_ipv6(*v6);
  }
  KIV_TRY(std::string domain, to_ascii(percent_decode(input)));
  if (domain.empty()) return Err(std::string("empty host"));
  for (char ch : domain) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(ch))) {
      return Err(std::string("invalid domain character"));
    }
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ------------------------------------------------------------------ path

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

std::string Url::href() const {
  std::string out = scheme;
  out += "://";
  if (has_credentials()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += '@';
  }
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::display() const {
  Url copy = *this;
  copy.username.clear();
  copy.password.clear();
  return copy.href();
}

Result<std::string, std::string> ascii_only_domain(const std::string& domain) {
  if (!is_valid_utf8(domain)) return Err(std::string("invalid domain character"));
  std::string ascii;
  ascii.reserve(domain.size());
  for (char ch : domain) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return Err(std::string("international domain names are not supported"));
    ascii.push_back(static_cast<char>(ascii_lower(c)));
  }
  return ascii;
}

Result<Url, std::string> parse_url(std::string_view text, DomainToAscii to_ascii) {
  // Trim C0 controls and spaces at both ends; drop tabs and newlines.
  const Text decoded = decode_utf8_lossy(text);
  std::size_t b = 0, e = decoded.size();
  while (b < e && decoded[b] <= 0x20) ++b;
  while (e > b && decoded[e - 1] <= 0x20) --e;
  Text in;
  in.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (decoded[i] != '\t' && decoded[i] != '\n' && decoded[i] != '\r') in.push_back(decoded[i]);
  }

  Url url;
  std::size_t p = 0;
  // Scheme.
  if (in.empty() || !is_ascii_alpha(in[0])) return Err(std::string("relative URL without a base"));
  while (p < in.size() && (is_ascii_alpha(in[p]) || is_ascii_digit(in[p]) || in[p] == '+' ||
                           in[p] == '-' || in[p] == '.')) {
    url.scheme.push_back(static_cast<char>(ascii_lower(in[p])));
    ++p;
  }
  if (p >= in.size() || in[p] != ':') return Err(std::string("relative URL without a base"));
  ++p;
  if (url.scheme != "http" && url.scheme != "https") {
    return Err("unsupported URL scheme \"" + url.scheme + "\" (only http and https are handled)");
  }

  // Any run of "/" and "\" before the authority.
  auto is_slash = [](char32_t c) { return c == '/' || c == '\\'; };
  while (p < in.size() && is_slash(in[p])) ++p;

  // Authority: up to the first "/", "\", "?" or "#".
  std::size_t end = p;
  while (end < in.size() && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
  Text authority = in.substr(p, end - p);
  p = end;
  const std::size_t at = authority.rfind(U'@');
  if (at != Text::npos) {
    const Text userinfo = authority.substr(0, at);
    bool in_password = false;
    for (char32_t c : userinfo) {
      if (c == ':' && !in_password) {
        in_password = true;
        continue;
      }
      percent_encode(in_password ? url.password : url.username, c, EncodeSet::Userinfo);
    }
    authority = authority.substr(at + 1);
    if (authority.empty()) return Err(std::string("empty host"));
  }

  // Host and port: the port follows the last ":" outside brackets.
  Text host_text = authority;
  std::optional<Text> port_text;
  {
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
  }
  if (host_text.empty()) return Err(std::string("empty host"));
  KIV_TRY(url.host, parse_host(host_text, to_ascii));
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char32_t c : *port_text) {
      if (!is_ascii_digit(c)) return Err(std::string("invalid port number"));
      port = port * 10 + (c - '0');
      if (port > 65535) return Err(std::string("invalid port number"));
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  // Path: segments split by "/" or "\", dot segments applied.
  std::vector<std::string> segments;
  if (p < in.size() && is_slash(in[p])) ++p;
  std::string buffer;
  for (;; ++p) {
    const bool at_end = p >= in.size();
    const char32_t c = at_end ? 0 : in[p];
    if (at_end || is_slash(c) || c == '?' || c == '#') {
      const bool slash = !at_end && is_slash(c);
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (!slash) break;
    } else {
      percent_encode(buffer, c, EncodeSet::Path);
    }
  }
  // The last step above always added a segment, so the path is never empty.
  for (const auto& s : segments) {
    url.path += '/';
    url.path += s;
  }

  // Query and fragment.
  if (p < in.size() && in[p] == '?') {
    ++p;
    std::string query;
    while (p < in.size() && in[p] != '#') percent_encode(query, in[p++], EncodeSet::SpecialQuery);
    url.query = std::move(query);
  }
  if (p < in.size() && in[p] == '#') {
    ++p;
    std::string fragment;
    while (p < in.size()) percent_encode(fragment, in[p++], EncodeSet::Fragment);
    url.fragment = std::move(fragment);
  }
  return url;
}

std::string redact_url(std::string_view text) {
  if (auto url = parse_url(text)) return url->display();
  std::string out(text);
  const std::size_t scheme_end = out.find("//");
  if (scheme_end == std::string::npos) return out;
  const std::size_t start = scheme_end + 2;
  std::size_t stop = out.find_first_of("/\\?#", start);
  if (stop == std::string::npos) stop = out.size();
  const std::size_t at = out.rfind('@', stop);
  if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  return out;
}

}  // namespace kiv::common
