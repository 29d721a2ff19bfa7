// The reachability test of the "network" check: resolve, then open (and at
// once close) a plain TCP connection with a time limit per address.
#include <cstring>
#include <vector>

#include "orchestrator/environment/machine_checks.hpp"
#include "platform/sockets.hpp"

namespace kiv::orchestrator {
namespace {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "1.2.3.4:p" or "[v6]:p" as one address.
std::optional<Address> parse_socket_address(std::string_view endpoint) {
  Address a;
  if (!endpoint.empty() && endpoint.front() == '[') {
    const std::size_t close = endpoint.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = parse_port(endpoint.substr(close + 2));
    if (!port) return std::nullopt;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    const std::string host(endpoint.substr(1, close - 1));
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(endpoint.substr(colon + 1));
  if (!port) return std::nullopt;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  const std::string host(endpoint.substr(0, colon));
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  a.length = sizeof(sockaddr_in);
  return a;
}

// The addresses of "host:port" in the resolver's order; none when the text
// carries no port or the name does not resolve.
std::vector<Address> resolve(std::string_view endpoint) {
  if (auto literal = parse_socket_address(endpoint)) return {*literal};
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return {};
  auto port = parse_port(endpoint.substr(colon + 1));
  if (!port) return {};
  const std::string host(endpoint.substr(0, colon));
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (!platform::start_sockets() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<Address> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    Address a;
    if (ai->ai_family == AF_INET && ai->ai_addrlen <= sizeof a.storage) {
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(*port);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen <= sizeof a.storage) {
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(*port);
    } else {
      continue;
    }
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(found);
  return out;
}

bool connects(const Address& address, std::chrono::milliseconds limit) {
  return platform::connects_within(reinterpret_cast<const sockaddr*>(&address.storage), address.length, limit);
}

}  // namespace

bool is_endpoint_reachable(std::string_view endpoint, std::chrono::milliseconds limit) {
  for (const Address& address : resolve(endpoint)) {
    if (connects(address, limit)) return true;
  }
  return false;
}

}  // namespace kiv::orchestrator
