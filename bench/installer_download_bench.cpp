// An official-tool installer download of 512 MiB from the loopback HTTPS
// server: the installer download step (status and length checks, the byte
// cap, progress reports, written chunk by chunk, flushed at the end) against
// the plainest libcurl transfer writing the body to a descriptor and
// flushing it.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/http_client.hpp"
#include "project-manager/installers/installer_road.hpp"
#include "support/tls_loopback_server.hpp"

namespace installer_download_bench {

using kiv::test_support::TlsLoopbackServer;
using kiv::test_support::TlsReply;
using kiv::test_support::TlsRequest;

// Times two ways of fetching the same body from one HTTPS server inside this process. Both write
// to the same temporary path, emptied for each iteration, and report kSize bytes per iteration.
// One goes through the installer functions with their limits and redirect rule; the other sets the
// curl options by hand, including those that lead the test host name to the loopback port.
constexpr const char* kUrl = "https://objects.test/tool/setup.exe";
constexpr std::uint64_t kSize = 512ull * 1024 * 1024;

TlsLoopbackServer& server() {
  // Declared before the server so that it is destroyed after it: the handler reads this string for
  // as long as the server may answer.
  static const std::string body(kSize, 'x');
  static TlsLoopbackServer instance({"objects.test"}, [](const TlsRequest&) {
    TlsReply reply;
    reply.body = body;
    return reply;
  });
  return instance;
}

// The process id keeps benchmark processes running side by side from writing to the same file.
std::filesystem::path target_file() {
  return std::filesystem::temp_directory_path() / ("kiv-installer-bench-" + std::to_string(::getpid()));
}

int open_target() { return ::open(target_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

void BM_ToolInstallerStep(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  namespace pm = kiv::project_manager;
  pm::InstallerDownload download;
  download.url = kUrl;
  download.user_agent = "KIV-N2";
  download.total_timeout = std::chrono::seconds(3600);
  // The body meets the upper limits below with nothing to spare, as each equals kSize.
  download.min_content_length = 0;
  download.max_content_length = kSize;
  download.exact_content_length = kSize;
  download.max_body_bytes = kSize;
  download.redirect_rule = pm::installer_redirect_rule(3, {"objects.test"}, "unreviewed official-tool installer redirect");
  // The options are derived from the download, so its fields must be set first; the loopback
  // routes are then added before any client is made.
  auto options = pm::installer_client_options(download);
  options.loopback = server().routes();
  pm::InstallerServices services;
  const pm::StepCallback report = [](const kiv::orchestrator::DeploymentActivity&) {
    return std::optional<pm::DeploymentCode>();
  };
  for (auto _ : state) {
    // A new client for each iteration puts its setup inside the timed part, as the new easy handle
    // does in the raw case.
    auto client = kiv::platform::make_curl_exchange_client(options);
    const int fd = open_target();
    if (!client || fd < 0) {
      state.SkipWithError("setup failed");
      break;
    }
    auto done = pm::download_installer(**client, download, fd, services, report);
    ::close(fd);
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  std::filesystem::remove(target_file());
}
BENCHMARK(BM_ToolInstallerStep)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// Loops because write may take only part of a chunk: if 10,000 of 16,384 bytes go out, the next
// call starts 10,000 further on with 6,384 left. Returning 0 for a non-empty chunk makes curl
// abort the transfer.
size_t write_to_fd(char* data, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  size_t left = size * count;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return 0;
    data += n;
    left -= static_cast<size_t>(n);
  }
  return size * count;
}

void BM_RawCurlToDescriptor(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto routes = server().routes();
  const std::string port = std::to_string(server().port());
  curl_slist* resolve = curl_slist_append(nullptr, ("objects.test:" + port + ":127.0.0.1").c_str());
  curl_slist* connect_to = curl_slist_append(nullptr, ("objects.test:443:objects.test:" + port).c_str());
  curl_blob ca{const_cast<char*>(routes->ca_pem.data()), routes->ca_pem.size(), CURL_BLOB_COPY};
  for (auto _ : state) {
    int fd = open_target();
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, kUrl);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "KIV-N2");
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    // Keeps proxy settings in the environment from diverting the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_to_fd);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &fd);
    // The flush is part of the timed work and runs only after a successful transfer.
    if (fd < 0 || curl_easy_perform(h) != CURLE_OK || ::fsync(fd) != 0) state.SkipWithError("transfer failed");
    curl_easy_cleanup(h);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  // curl does not copy these lists, so they may be freed only after the last handle using them is
  // gone.
  curl_slist_free_all(resolve);
  curl_slist_free_all(connect_to);
  std::filesystem::remove(target_file());
}
BENCHMARK(BM_RawCurlToDescriptor)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace installer_download_bench
