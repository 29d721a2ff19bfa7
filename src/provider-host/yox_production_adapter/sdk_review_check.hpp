// The shape check of the VRChat SDK's review of an Avatar, which the editor
// bridge writes under "sdkReview" into the result of an upload or a local
// test. The review is passed on to the front end unchanged, but only when it
// has exactly the expected members, words and bounded texts; anything else
// is dropped as a whole. The check never repairs a review and never fails.
//
// A review has exactly "state" ("checked", "partial"), "platform" ("",
// "android", "pc"), "overall" (a rating word, "None" or ""), "detail" (at
// most 600 characters), "issues" (at most 64 of {"level", "text",
// "canFix"}) and "stats" (at most 64 of {"category", "rating", "text"}).
// Characters are counted as code points; no text may hold a NUL.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace kiv::provider_host {

inline constexpr std::size_t kSdkReviewTextMaxChars = 600;
inline constexpr std::size_t kSdkReviewListMax = 64;

// The review, unchanged, when it keeps every rule; nothing otherwise (also
// for an absent review).
std::optional<json::Value> check_sdk_review(std::optional<json::Value> review);

// Whether every element is an issue object of exactly "level" ("error",
// "warning", "info"), "text" (1 to 600 characters) and "canFix" (a flag).
bool validate_readiness_issues(const json::Value& issues);

// Whether every element is a stat object of exactly "category" (1 to 600
// characters), "rating" (a rating word other than "None") and "text" (0 to
// 600 characters).
bool validate_readiness_stats(const json::Value& stats);

// At most 600 characters and no NUL.
bool check_review_detail(std::string_view text);

// "Excellent", "Good", "Medium", "Poor", "VeryPoor", "None" or "".
bool check_overall_rating(std::string_view text);

}  // namespace kiv::provider_host
