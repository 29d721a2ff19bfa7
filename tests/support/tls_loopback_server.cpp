#include "support/tls_loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace kiv::test_support {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const char* what) {
  // Certificates and the listener are made before any test code runs on
  // them; failing here means the test machine is broken.
  std::fprintf(stderr, "tls loopback server: %s\n", what);
  std::abort();
}

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot make a key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The values "hash" and "keyid" are worked out from these certificates: the first from the
  // public key of `cert`, the second from the key identifier of `issuer`. Both must be set before
  // the extension that needs them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) fail("cannot make a certificate extension");
  // X509_add_ext stores a copy, so the original is still freed here; -1 appends it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until seven days ahead, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  return cert;
}

// Signs `cert` with the P-256 key `key` so that both numbers of the ECDSA
// signature take their full 32 bytes. A signature whose r or s is shorter
// (one in 256 each) is valid, but Wine's certificate chain check joins the
// two numbers as they are encoded and then rejects the signature ("not
// signature valid"), so a Windows build under Wine would now and then refuse
// this server. Signing again draws a new signature.
bool sign_full_width(X509* cert, EVP_PKEY* key) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (X509_sign(cert, key, EVP_sha256()) == 0) return false;
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a local copy; the signature itself
    // still belongs to the certificate.
    const unsigned char* der = signature->data;
    ECDSA_SIG* numbers = d2i_ECDSA_SIG(nullptr, &der, signature->length);
    if (numbers == nullptr) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(numbers, &r, &s);
    // r and s belong to `numbers`, so they are measured before it is freed. BN_num_bytes leaves
    // out leading zero bytes: a number below 2^248 gives 31 or less and leads to another round.
    const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(numbers);
    if (full) return true;
  }
  return false;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// A listening socket on 127.0.0.1 at a free port.
int listen_on_loopback(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    fail("cannot listen on 127.0.0.1");
  }
  // The address was bound with port 0, which lets the kernel choose a free one; the choice is read
  // back here.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  // An error of poll counts as not readable, the same as a timeout.
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

std::string reason_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

// Expects `head` to begin with the request line and to end with the line end of its last header.
// In "GET / HTTP/1.1\r\nHost: a.test\r\n" the first line end is at 14, so the header line starts
// at 16, its colon is at 4 and "a.test" is returned. Names match in any letter case, the first
// match wins, and a missing header gives an empty string.
std::string header_value(std::string_view head, std::string_view name) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon == name.size() &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    pos = end;
  }
  return {};
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& names) {
  Key ca_key = new_key();
  Cert ca = new_certificate(ca_key.get(), "test authority", 1);
  // The authority is its own issuer and signs itself. Signing comes after the extensions, because
  // the signature covers them.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (!sign_full_width(ca.get(), ca_key.get())) fail("cannot sign the authority");

  Key key = new_key();
  Cert server = new_certificate(key.get(), names.empty() ? "localhost" : names.front().c_str(), 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string alt;
  // The names "a.test" and "b.test" become "DNS:a.test,DNS:b.test".
  for (const auto& n : names) alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
  if (alt.empty()) alt = "DNS:localhost";
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, alt);
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  if (!sign_full_width(server.get(), ca_key.get())) fail("cannot sign the server certificate");
  return {pem_of(ca.get()), pem_of(server.get()), pem_of(key.get())};
}

TlsLoopbackServer::TlsLoopbackServer(std::vector<std::string> names, TlsHandler handler)
    : names_(std::move(names)), handler_(std::move(handler)), certificates_(make_test_certificates(names_)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) fail("cannot make a TLS context");
  BIO* cert_bio = BIO_new_mem_buf(certificates_.server_pem.data(), static_cast<int>(certificates_.server_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(certificates_.server_key_pem.data(), static_cast<int>(certificates_.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    fail("cannot load the server certificate");
  }
  // The context holds its own references to both, so these are released.
  X509_free(cert);
  EVP_PKEY_free(key);
  context_ = ctx;

  // The context and the listening socket must be ready before the acceptor starts, since its
  // thread uses both.
  listen_fd_ = listen_on_loopback(64, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
  stop_ = true;
  // The acceptor is joined first because it alone adds to workers_; after that the list no longer
  // changes and can be walked. The socket and the context go last, when no thread uses them.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::shared_ptr<platform::HttpLoopbackRoutes> TlsLoopbackServer::routes() const {
  auto routes = std::make_shared<platform::HttpLoopbackRoutes>();
  for (const auto& n : names_) routes->ports[n] = port_;
  routes->ca_pem = certificates_.ca_pem;
  return routes;
}

std::vector<TlsRequest> TlsLoopbackServer::requests() const {
  // Returns a copy, because workers may append while the caller looks at the list.
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsLoopbackServer::accept_loop() {
  while (!stop_) {
    if (!wait_readable(listen_fd_, 20ms)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::uint64_t id = ++connections_;
    // Workers are joined only by the destructor, after the acceptor.
    workers_.emplace_back([this, fd, id] { serve_connection(fd, id); });
  }
}

void TlsLoopbackServer::serve_connection(int fd, std::uint64_t id) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  // Each return below calls this first, as nothing else frees the session or closes the socket.
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  // The handshake on a blocking socket; the client's own limits end it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A failed handshake ends the connection without an entry in requests_.
  if (SSL_accept(ssl) != 1) {
    finish();
    return;
  }
  // Waits for more request bytes; false when the client left or the server stops.
  auto read_more = [&](std::string& buffer) {
    char chunk[4096];
    while (!stop_) {
      // Bytes that OpenSSL has already decrypted no longer make the socket readable, so
      // SSL_pending is asked first; polling alone could wait for data that is already here.
      if (SSL_pending(ssl) == 0 && !wait_readable(fd, 20ms)) continue;
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  auto send_all = [&](const std::string& data) {
    // SSL_write is not defined for a length of zero, so empty data counts as sent.
    return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) > 0;
  };

  std::string buffer;
  for (std::size_t index = 0;; ++index) {
    std::size_t end;
    // The buffer may already hold a whole further head sent along with the last one, so it is
    // searched before reading. A head still unfinished past 65536 bytes ends the connection.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > 65536 || !read_more(buffer)) {
        finish();
        return;
      }
    }
    // The head keeps the line end of its last header, and the blank line after it is dropped.
    // Whatever follows is taken as the next request's head, so requests are expected to carry no
    // body.
    const std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    TlsRequest request;
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    request.method = head.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
    // "/a".
    request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    request.host = header_value(head, "Host");
    request.user_agent = header_value(head, "User-Agent");
    request.referer = header_value(head, "Referer");
    request.connection = id;
    request.index_on_connection = index;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so dropped and stalled requests are listed too.
      requests_.push_back(request);
    }
    // Called without the lock, and from several workers at once when there are several
    // connections; the handler must guard its own shared state.
    const TlsReply reply = handler_(request);
    // Sleeps in steps of 10 ms, so a delay of 25 ms takes three of them, and stopping cuts it
    // short.
    for (auto waited = 0ms; waited < reply.delay && !stop_; waited += 10ms) std::this_thread::sleep_for(10ms);
    if (reply.drop) {
      finish();
      return;
    }
    if (reply.stall) {
      std::string ignored;
      // Reads and discards without answering until the client leaves or the server stops.
      while (read_more(ignored)) {
      }
      finish();
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_text(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.close) out += "Connection: close\r\n";
    if (reply.chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      if (request.method != "HEAD") {
        char size[32];
        // An empty chunk would mean the end of the body, so an empty body sends only the final
        // "0". The size is in hexadecimal: 26 bytes are announced as "1a".
        if (!reply.body.empty()) {
          std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
          out += size + reply.body + "\r\n";
        }
        out += "0\r\n\r\n";
      }
    } else {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      // A reply to HEAD announces the length the body would have, but leaves the body out.
      if (request.method != "HEAD") out += reply.body;
    }
    if (!send_all(out) || reply.close) {
      finish();
      return;
    }
  }
}

UnacceptedPort::UnacceptedPort() {
  listen_fd_ = listen_on_loopback(0, port_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  // Fill the queue: connect until an attempt no longer completes at once.
  for (int i = 0; i < 16; ++i) {
    // Non-blocking, so connect returns at once and the poll below tells whether it completed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until the destructor, since each one holds its place in the queue.
    fillers_.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    // No result within 200 ms means that the queue is full, so later clients will hang in
    // connecting too.
    if (::poll(&p, 1, 200) == 0) break;
  }
}

UnacceptedPort::~UnacceptedPort() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

}  // namespace kiv::test_support
