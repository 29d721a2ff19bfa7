// The Windows build has no OpenSSL (curl speaks TLS through Schannel), so it
// has no TLS test server: every test that starts one fails with this reason
// rather than the binary failing to link.
#include <stdexcept>

#include "support/tls_loopback_server.hpp"

namespace kiv::test_support {

namespace {

[[noreturn]] void no_tls_server() {
  throw std::runtime_error("no TLS loopback server in the Windows build: it is made with OpenSSL");
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>&) { no_tls_server(); }

TlsLoopbackServer::TlsLoopbackServer(std::vector<std::string>, TlsHandler) { no_tls_server(); }
TlsLoopbackServer::~TlsLoopbackServer() = default;
std::shared_ptr<platform::HttpLoopbackRoutes> TlsLoopbackServer::routes() const { no_tls_server(); }
std::vector<TlsRequest> TlsLoopbackServer::requests() const { no_tls_server(); }

UnacceptedPort::UnacceptedPort() { no_tls_server(); }
UnacceptedPort::~UnacceptedPort() { (void)listen_fd_; }

}  // namespace kiv::test_support
