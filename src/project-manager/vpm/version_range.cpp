#include "project-manager/vpm/version_range.hpp"

#include <limits>
#include <string>

namespace kiv::project_manager::vpm {
namespace {

using Op = VersionComparator::Op;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool range_is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_wild(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

// A version in a range, where trailing parts may be missing or wildcards.
// `exact` counts the leading numeric parts (0 to 3); only wildcards may
// follow the first wildcard.
struct Partial {
  std::uint64_t part[3] = {0, 0, 0};
  int exact = 0;
  std::vector<std::string> prerelease;
};

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!range_is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// `s` may start with one of the characters of `prefixes` ("v", or "v=" after
// "~" and "^"), never with a run of them.
std::optional<Partial> parse_partial(std::string_view s, std::string_view prefixes) {
  if (!s.empty() && prefixes.find(s[0]) != std::string_view::npos) s.remove_prefix(1);
  if (s.empty() || s[0] == 'v' || s[0] == '=') return std::nullopt;
  Partial p;
  const std::size_t tail = s.find_first_of("-+");
  const std::string_view core = s.substr(0, tail);
  std::size_t start = 0;
  int parts = 0;
  bool wild = false;
  for (;;) {
    if (parts == 3) return std::nullopt;
    const std::size_t dot = core.find('.', start);
    const std::string_view piece =
        core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (is_wild(piece)) {
      wild = true;
    } else {
      // A number after a wildcard ("1.x.3") says nothing a reader could rely on.
      auto n = number(piece);
      if (!n || wild) return std::nullopt;
      p.part[parts] = *n;
      p.exact = parts + 1;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (tail != std::string_view::npos) {
    // A pre-release or build belongs to a full version only.
    if (p.exact != 3) return std::nullopt;
    auto full = parse_version(s);
    if (!full) return std::nullopt;
    p.prerelease = std::move(full->prerelease);
  }
  return p;
}

Version make(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::vector<std::string> pre = {}) {
  Version v;
  v.major = a;
  v.minor = b;
  v.patch = c;
  v.prerelease = std::move(pre);
  return v;
}

Version lower_of(const Partial& p) { return make(p.part[0], p.part[1], p.part[2], p.prerelease); }

// The lower bound of a partial version, an x-range or a hyphen end: with
// pre-releases included it starts at the lowest pre-release of that version.
VersionComparator floor_of(Version v) {
  VersionComparator c{Op::GreaterEqual, std::move(v)};
  c.prerelease_floor = true;
  return c;
}

// The lowest version above everything the partial's fixed parts cover
// (exact 1 or 2): "1" -> 2.0.0-0, "1.2" -> 1.3.0-0. nullopt on overflow.
std::optional<Version> span_end(const Partial& p) {
  const int i = p.exact - 1;
  if (p.part[i] == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return i == 0 ? make(p.part[0] + 1, 0, 0, {"0"}) : make(p.part[0], p.part[1] + 1, 0, {"0"});
}

const VersionComparator kNothing{Op::Less, make(0, 0, 0, {"0"})};

using Set = std::vector<VersionComparator>;

// Appends the comparators of one operator term; false when it overflows.
bool desugar(std::string_view op, const Partial& p, Set& out) {
  const int x = p.exact;
  if (op == "~" || op == "^") {
    if (x == 0) return true;
    // The lower bound is a floor only where a missing part made it ("^1.2"
    // and "~1.2" admit 1.2.0-beta when pre-releases are included; "^0.2.3"
    // and "~1.2.3" do not admit 0.2.3-beta and 1.2.3-beta).
    const bool floor = p.prerelease.empty() && x < 3;
    out.push_back(floor ? floor_of(lower_of(p)) : VersionComparator{Op::GreaterEqual, lower_of(p)});
    Partial fixed = p;
    if (op == "~") {
      fixed.exact = x == 1 ? 1 : 2;
    } else {
      // The first non-zero part (or the last given part) stays fixed.
      fixed.exact = 1;
      while (fixed.exact < x && p.part[fixed.exact - 1] == 0) ++fixed.exact;
    }
    if (fixed.exact == 3) {
      if (p.part[2] == std::numeric_limits<std::uint64_t>::max()) return false;
      out.push_back({Op::Less, make(p.part[0], p.part[1], p.part[2] + 1, {"0"})});
      return true;
    }
    auto end = span_end(fixed);
    if (!end) return false;
    out.push_back({Op::Less, *end});
    return true;
  }
  if (x == 3) {
    const Op o = op == "<"    ? Op::Less
                 : op == "<=" ? Op::LessEqual
                 : op == ">"  ? Op::Greater
                 : op == ">=" ? Op::GreaterEqual
                              : Op::Equal;
    out.push_back({o, lower_of(p)});
    return true;
  }
  if (x == 0) {
    if (op == "<" || op == ">") out.push_back(kNothing);
    return true;
  }
  auto end = span_end(p);
  if (!end) return false;
  if (op == ">") {
    end->prerelease.clear();
    out.push_back(floor_of(*end));
  } else if (op == ">=") {
    out.push_back(floor_of(lower_of(p)));
  } else if (op == "<") {
    out.push_back({Op::Less, make(p.part[0], p.part[1], 0, {"0"})});
  } else if (op == "<=") {
    out.push_back({Op::Less, *end});
  } else {
    out.push_back(floor_of(lower_of(p)));
    out.push_back({Op::Less, *end});
  }
  return true;
}

struct Term {
  std::string_view op;
  std::string_view text;
};

std::optional<Set> parse_set(std::string_view s) {
  std::vector<Term> terms;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i == s.size()) break;
    Term t;
    const std::string_view rest = s.substr(i);
    for (std::string_view op : {"~>", "<=", ">=", "~", "^", "<", ">", "="}) {
      if (rest.substr(0, op.size()) == op) {
        t.op = op == "~>" ? std::string_view("~") : op;
        i += op.size();
        break;
      }
    }
    if (!t.op.empty())
      while (i < s.size() && is_blank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    t.text = s.substr(start, i - start);
    if (t.text.empty()) return std::nullopt;
    terms.push_back(t);
  }
  Set out;
  // The ends of a hyphen range may carry an "=" and a "v" as well.
  auto plain = [](const Term& t) { return t.op.empty() || t.op == "="; };
  if (terms.size() == 3 && terms[1].op.empty() && terms[1].text == "-" && plain(terms[0]) &&
      plain(terms[2])) {
    auto low = parse_partial(terms[0].text, "v");
    auto high = parse_partial(terms[2].text, "v");
    if (!low || !high) return std::nullopt;
    // An "=" before a full lower end is no range ("=1.2.3 - 2"), as npm
    // reads it; before a partial one ("=1.2 - 2") it is.
    if (terms[0].op == "=" && low->exact == 3) return std::nullopt;
    if (low->exact > 0) {
      out.push_back(low->prerelease.empty() ? floor_of(lower_of(*low))
                                            : VersionComparator{Op::GreaterEqual, lower_of(*low)});
    }
    if (high->exact == 3) {
      out.push_back({Op::LessEqual, lower_of(*high)});
    } else if (high->exact > 0) {
      auto end = span_end(*high);
      if (!end) return std::nullopt;
      out.push_back({Op::Less, *end});
    }
    return out;
  }
  for (const Term& t : terms) {
    // After a comparison only a "v" may stand before the version: "> =1.2.3"
    // and ">==1.2.3" are no ranges.
    auto p = parse_partial(t.text, t.op == "~" || t.op == "^" ? "v=" : "v");
    if (!p || !desugar(t.op, *p, out)) return std::nullopt;
  }
  return out;
}

bool same_tuple(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

}  // namespace

bool VersionComparator::test(const Version& v, bool include_prerelease) const {
  if (include_prerelease && prerelease_floor && op == Op::GreaterEqual && version.prerelease.empty()) {
    // At or above the lowest pre-release of `version`: any version whose
    // major.minor.patch is not below.
    if (v.major != version.major) return v.major > version.major;
    if (v.minor != version.minor) return v.minor > version.minor;
    return v.patch >= version.patch;
  }
  const int c = compare_versions(v, version);
  switch (op) {
    case Op::Less: return c < 0;
    case Op::LessEqual: return c <= 0;
    case Op::Greater: return c > 0;
    case Op::GreaterEqual: return c >= 0;
    case Op::Equal: return c == 0;
  }
  return false;
}

bool VersionRange::matches(const Version& v, bool include_prerelease) const {
  for (const auto& set : sets) {
    bool all = true;
    for (const auto& c : set) all = all && c.test(v, include_prerelease);
    if (!all) continue;
    if (v.prerelease.empty() || include_prerelease) return true;
    for (const auto& c : set)
      if (!c.version.prerelease.empty() && same_tuple(c.version, v)) return true;
  }
  return false;
}

std::optional<VersionRange> parse_version_range(std::string_view text) {
  VersionRange r;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find("||", start);
    auto set = parse_set(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!set) return std::nullopt;
    r.sets.push_back(std::move(*set));
    if (bar == std::string_view::npos) return r;
    start = bar + 2;
  }
}

}  // namespace kiv::project_manager::vpm
