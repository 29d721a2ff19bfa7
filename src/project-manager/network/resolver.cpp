/*
 * Turns host names into addresses, from a fixed table or from the operating system. getaddrinfo
 * takes no time limit, so the system resolver runs it on a detached thread and waits on a shared
 * Lookup until the deadline. Both sides own the Lookup, so a thread that finishes late still
 * writes to live memory and its result is dropped.
 */
#include "project-manager/network/resolver.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/sockets.hpp"

namespace kiv::project_manager {

// Accepts address literals only, since inet_pton looks up no names. IPv4 is tried first and fills
// the first four bytes.
std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::optional<std::vector<IpAddress>> StaticResolver::resolve(const std::string& host, std::uint16_t,
                                                              std::chrono::steady_clock::time_point) const {
  const auto it = table_.find(host);
  // An unknown host gives nothing, while a host listed without addresses gives an empty vector.
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

namespace {

// The mutex guards both done and result. The flag tells a failed lookup, which is done without a
// result, from one still running.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::vector<IpAddress>> result;
};

std::optional<std::vector<IpAddress>> lookup_now(const std::string& host, std::uint16_t port) {
  std::string name = host;
  // URL hosts write IPv6 addresses in brackets, which getaddrinfo does not take: "[::1]" becomes
  // "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps an address from being listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (!platform::start_sockets() || ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0) {
    return std::nullopt;
  }
  std::vector<IpAddress> out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    IpAddress address;
    if (a->ai_family == AF_INET) {
      // The bytes stay in network order, so bytes[0] is the first octet, as the benchmark block
      // test expects.
      std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      address.v6 = true;
      std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(address);
  }
  ::freeaddrinfo(list);
  return out;
}

class SystemResolver final : public Resolver {
 public:
  std::optional<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port,
                                                std::chrono::steady_clock::time_point deadline) const override {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    auto lookup = std::make_shared<Lookup>();
    try {
      // Host and port are captured by value because the thread may outlive this call.
      std::thread([lookup, host, port] {
        auto result = lookup_now(host, port);
        std::lock_guard lock(lookup->mutex);
        lookup->result = std::move(result);
        lookup->done = true;
        lookup->done_cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) return std::nullopt;
    return std::move(lookup->result);
  }
};

}  // namespace

std::shared_ptr<const Resolver> make_system_resolver() { return std::make_shared<SystemResolver>(); }

}  // namespace kiv::project_manager
