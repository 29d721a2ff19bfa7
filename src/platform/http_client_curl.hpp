// libcurl plumbing shared by the two clients of this layer (the streaming
// GET client and the exchange client): global start-up, handle and list
// ownership, and telling a time-out from other transport failures.
#pragma once

#include <curl/curl.h>

#include <string>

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

// The transfer that ended with `code` ran out of time: curl's own limits, or
// the operating system reported ETIMEDOUT.
bool timed_out(CURL* handle, CURLcode code);

}  // namespace kiv::platform::curl_detail
