// An HTTPS server on 127.0.0.1 for tests of clients that only speak https:
// it makes its own certificate authority and one server certificate naming
// every host it stands in for, and answers each request through a script
// (status per method, length or chunked body, Location, "Connection: close",
// delays and stalls), keeping connections alive and logging each request
// with the connection it came on. Clients reach it through
// `HttpLoopbackRoutes`, which keep the URL (port 443, server name, Host).
//
// Every wait is bounded and the destructor ends every connection, so a
// broken client cannot hang a test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

namespace kiv::test_support {

// Whether this build has the server: the Windows build has no OpenSSL (curl
// speaks TLS through Schannel there), and tests that need it skip with
// kNoTlsLoopbackServer.
#ifdef _WIN32
inline constexpr bool kTlsLoopbackServer = false;
#else
inline constexpr bool kTlsLoopbackServer = true;
#endif
inline constexpr const char* kNoTlsLoopbackServer =
    "no TLS loopback server in the Windows build: it is made with OpenSSL";

// A certificate authority and a server certificate for `names` (each a
// subject alternative name), with its key; all PEM.
struct TestCertificates {
  std::string ca_pem;
  std::string server_pem;
  std::string server_key_pem;
};
TestCertificates make_test_certificates(const std::vector<std::string>& names);

struct TlsRequest {
  std::string method;
  std::string target;  // the request target, e.g. "/join/?x=1"
  std::string host;    // the Host header
  std::string user_agent;
  std::string referer;  // the Referer header
  std::uint64_t connection = 0;  // 1, 2, ... in order of acceptance
  std::size_t index_on_connection = 0;  // 0 for the first request of a connection
};

struct TlsReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after the status line
  std::string body;
  bool chunked = false;  // the body in chunks instead of Content-Length
  bool close = false;    // sends "Connection: close" and closes after the answer
  // Never answers; holds the connection until the client leaves.
  bool stall = false;
  // Closes the connection without answering.
  bool drop = false;
  std::chrono::milliseconds delay{0};  // before answering
};

using TlsHandler = std::function<TlsReply(const TlsRequest&)>;

class TlsLoopbackServer {
 public:
  // Serves `names` (the host names clients use) with `handler`.
  TlsLoopbackServer(std::vector<std::string> names, TlsHandler handler);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return certificates_.ca_pem; }
  // Every name to this server's port, trusting its authority.
  std::shared_ptr<platform::HttpLoopbackRoutes> routes() const;

  std::vector<TlsRequest> requests() const;
  std::uint64_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve_connection(int fd, std::uint64_t id);

  std::vector<std::string> names_;
  TlsHandler handler_;
  TestCertificates certificates_;
  void* context_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<TlsRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 whose listen queue is full and never accepted: a
// connection attempt to it waits until the client's connect limit.
class UnacceptedPort {
 public:
  UnacceptedPort();
  ~UnacceptedPort();
  UnacceptedPort(const UnacceptedPort&) = delete;
  UnacceptedPort& operator=(const UnacceptedPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace kiv::test_support
