// Parsing and normalising http and https URLs by the WHATWG URL Standard's
// basic URL parser (no base URL), and writing them back.
//
// What the parser does, as a browser would:
// - trims leading and trailing C0 controls and spaces, drops every tab, CR
//   and LF inside the text;
// - lower-cases the scheme and the host, turns "\" into "/", skips extra
//   slashes after "scheme:";
// - percent-decodes the host, refuses forbidden host characters, reads
//   numeric hosts as IPv4 (also hex and octal parts) and bracketed hosts as
//   IPv6, and writes both in their canonical form;
// - drops the scheme's default port, refuses a port that is not a number
//   up to 65535;
// - removes "." and ".." path segments (also their %2e spellings) and
//   writes an empty path as "/";
// - percent-encodes what the standard encodes in the user info, path, query
//   and fragment (UTF-8, upper-case hex), keeping existing "%XX" as given.
//
// Only the schemes "http" and "https" are accepted. Hosts with non-ASCII
// characters (international domain names) are refused rather than mapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::common {

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded, may be empty
  std::string password;  // percent-encoded, may be empty
  std::string host;      // serialised host: domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::string path;      // begins with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The normalised URL text (the standard's serialisation).
  std::string href() const;
  // The same text without user name and password, for messages.
  std::string display() const;

  bool operator==(const Url&) const = default;
};

// The host parser's domain-to-ASCII step: takes the percent-decoded domain
// (bytes, normally UTF-8) and gives its ASCII form, or the reason it has none.
using DomainToAscii = Result<std::string, std::string> (*)(const std::string& domain);

// The default step: valid UTF-8, ASCII only (international names refused),
// lower-cased.
Result<std::string, std::string> ascii_only_domain(const std::string& domain);

// Parses `text`; the error text says what is wrong ("relative URL without a
// base", "empty host", "invalid port number", ...). `to_ascii` maps domains
// (callers that accept international names give their own mapping).
Result<Url, std::string> parse_url(std::string_view text, DomainToAscii to_ascii = ascii_only_domain);

// `text` fit for a message: a parsable URL is written without its user
// info; other text has anything between "//" and a following "@" of its
// authority removed.
std::string redact_url(std::string_view text);

}  // namespace kiv::common
