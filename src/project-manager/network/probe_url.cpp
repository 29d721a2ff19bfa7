// The acceptance test of probe addresses follows the WHATWG URL parser for
// the one scheme it can accept ("https", a special scheme) far enough to
// know whether parsing fails and what the credentials, host, port and
// fragment are; nothing is serialised. Internationalised host names go
// through libidn2 (UTS #46 non-transitional mapping).
#include "project-manager/network/probe_url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <idn2.h>

#include "common/unicode.hpp"

namespace kiv::project_manager {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// WHATWG IPv6 parser, reduced to "does it parse".
bool parses_as_ipv6(std::string_view in) {
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  int piece = 0;
  bool compressed = false;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compressed = true;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compressed) return false;
      ++p;
      ++piece;
      compressed = true;
      continue;
    }
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return false;
        int value = -1;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int digit = at(p) - '0';
          if (value == -1) {
            value = digit;
          } else if (value == 0) {
            return false;
          } else {
            value = value * 10 + digit;
          }
          if (value > 255) return false;
          ++p;
        }
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

// WHATWG IPv4 number parser; nullopt on failure. Values above 2^32 are
// capped (they fail the range tests all the same).
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

bool parses_as_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  return numbers.back() < limit;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|': case '%': case ' ':
      return true;
    default:
      return c <= 0x1f || c == 0x7f;
  }
}

bool has_alabel_prefix(std::string_view ascii_lower) {
  for (auto label : split_dots(ascii_lower)) {
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") return true;
  }
  return false;
}

// Domain to ASCII; nullopt on failure.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string lower = common::to_ascii_lower(domain);
    if (!has_alabel_prefix(lower)) return lower;
  }
  if (!common::is_valid_utf8(domain)) return std::nullopt;  // would hold U+FFFD, disallowed
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || out == nullptr) {
    if (out != nullptr) idn2_free(out);
    return std::nullopt;
  }
  std::string result(out);
  idn2_free(out);
  return result;
}

bool parses_as_special_host(std::string_view input) {
  if (input.empty()) return false;
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return parses_as_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return false;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return false;
  }
  if (ends_in_a_number(*ascii)) return parses_as_ipv4(*ascii);
  return true;
}

}  // namespace

bool check_https_probe_url(std::string_view url) {
  if (url.size() > kMaxProbeUrlBytes) return false;
  if (common::trim_white_space(url) != url) return false;

  // The parser's preprocessing: surrounding C0 controls and spaces go, and
  // tabs and line breaks anywhere are dropped.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string input;
  input.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // Scheme: an ASCII letter, then letters, digits, "+", "-", "." up to ":".
  if (input.empty() || !is_ascii_alpha(input[0])) return false;
  std::size_t p = 1;
  while (p < input.size() && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) ||
                              input[p] == '+' || input[p] == '-' || input[p] == '.')) {
    ++p;
  }
  if (p >= input.size() || input[p] != ':') return false;  // no scheme: relative, no base
  if (common::to_ascii_lower(std::string_view(input).substr(0, p)) != "https") return false;
  ++p;

  // A fragment starts at the first "#" after the scheme, whatever state the
  // parser is in then.
  if (input.find('#', p) != std::string::npos) return false;

  // Special schemes skip any run of "/" and "\" before the authority.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  std::size_t end = p;
  while (end < input.size() && input[end] != '/' && input[end] != '\\' && input[end] != '?') ++end;
  std::string_view authority = std::string_view(input).substr(p, end - p);

  // Credentials: everything before the last "@". Only "" and ":" leave both
  // the user name and the password empty.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
    if (!userinfo.empty() && userinfo != ":") return false;
  }

  // Host and port: split at the first ":" outside brackets.
  std::string_view host = authority;
  std::optional<std::string_view> port;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      host = authority.substr(0, i);
      port = authority.substr(i + 1);
      break;
    }
  }
  if (host.empty()) return false;
  if (port && !port->empty()) {
    std::uint32_t value = 0;
    for (char c : *port) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return false;
    }
    if (value != 443) return false;
  }
  return parses_as_special_host(host);
}

}  // namespace kiv::project_manager
