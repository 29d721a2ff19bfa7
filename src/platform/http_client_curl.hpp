// libcurl plumbing shared by the two clients of this layer (the streaming
// GET client and the exchange client): global start-up, handle and list
// ownership, and telling a time-out from other transport failures.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace kiv::platform::curl_detail {

// curl_global_init's result, run once. Never cleaned up: other threads may
// still use curl while the process exits.
CURLcode global_init_code();

// Empty when libcurl started and has TLS, else why not.
std::string unusable_reason();

struct EasyHandle {
  CURL* handle = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

long response_code(CURL* handle);

// What one line given to a header callback is: the status line that starts
// a response (a redirect's, an interim 1xx or the final one), the empty line
// that ends its head, or another line, which is kept in `headers` when it
// holds a colon.
enum class HeadLine { Status, End, Other };
HeadLine read_head_line(std::string_view raw, HttpHeaders& headers);

// The transfer that ended with `code` ran out of time: curl's own limits, or
// the operating system reported ETIMEDOUT.
bool timed_out(CURL* handle, CURLcode code);

}  // namespace kiv::platform::curl_detail
