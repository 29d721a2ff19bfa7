// Table-driven checks of the acquisition record readers over parsed JSON
// values (the form requests and task-event payloads arrive in), and a task
// store in a temp folder on which tests record event payloads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/task_store.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"
#include "support/temp_dir.hpp"

namespace acquisition_cases {

using kiv::json::Value;

template <class T>
struct Case {
  std::string name;
  std::string text;
  // Empty: the value reads. Otherwise the exact message of the refusal.
  std::string error;
  std::function<void(const T&)> check{};
};

// Each text is parsed as a request line's params are (a repeated key keeps
// its later value), then read as T.
template <class T>
void run(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    auto parsed = kiv::json::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    auto read = kiv::json::from_value<T>(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      if (c.check) c.check(*read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

// A task store with tasks whose events carry the payloads a test gives.
class EventStore {
 public:
  EventStore() {
    auto store = kiv::orchestrator::open_task_store(dir_.path() / "tasks.db");
    if (!store) std::abort();
    store_ = std::move(store).value();
  }

  kiv::orchestrator::TaskStore& store() { return *store_; }

  void create(const std::string& task_id, const std::string& at = "2026-01-01T00:00:00.000Z") {
    auto created = kiv::orchestrator::create_stored_task(*store_, {task_id, task_id, at});
    ASSERT_TRUE(created) << created.error().to_string();
  }

  // Records a progress event with `payload`, stamped `at`.
  void record(const std::string& task_id, const Value& payload,
              const std::string& at = "2026-01-01T00:00:01.000Z") {
    auto task = kiv::orchestrator::read_stored_task(*store_, task_id);
    ASSERT_TRUE(task && task->has_value());
    kiv::orchestrator::TaskUpdate update{kiv::orchestrator::TaskUpdate::Progress{payload}};
    auto event = kiv::orchestrator::update_stored_task_state(*store_, task_id, (*task)->revision, at, update);
    ASSERT_TRUE(event) << event.error().to_string();
  }

 private:
  kiv::test_support::TempDir dir_;
  kiv::orchestrator::TaskStorePtr store_;
};

}  // namespace acquisition_cases
