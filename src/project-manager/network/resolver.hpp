// Name lookup for the network probe. The lookup answers every address of a
// host, or nothing when it failed or missed the caller's deadline; it never
// keeps its caller past that deadline.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::project_manager {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address uses the first four

  // From dotted decimal or IPv6 text; nothing for anything else.
  static std::optional<IpAddress> parse(const std::string& text);
  bool operator==(const IpAddress&) const = default;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address of `host` (a domain, dotted IPv4 or bracketed IPv6) for
  // `port`. Safe to call from several threads at once.
  virtual std::optional<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port,
                                                        std::chrono::steady_clock::time_point deadline) const = 0;
};

// The system's resolver (getaddrinfo). The lookup itself cannot be stopped,
// so it runs on a worker thread that owns its result; an answer that comes
// after the deadline is dropped with the worker.
std::shared_ptr<const Resolver> make_system_resolver();

// Answers from a fixed table; hosts not in it fail. For tests and fixtures.
class StaticResolver final : public Resolver {
 public:
  explicit StaticResolver(std::map<std::string, std::vector<IpAddress>> table) : table_(std::move(table)) {}
  std::optional<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port,
                                                std::chrono::steady_clock::time_point deadline) const override;

 private:
  std::map<std::string, std::vector<IpAddress>> table_;
};

}  // namespace kiv::project_manager
