// TaskStoreError: the one error type of the SQLite task store.
//
// Every store operation returns its result or one of these values. The error
// has a display form (`to_string`, the text shown to people and quoted inside
// other errors), a diagnostic form with variant and field names
// (`debug_string`), and a stable variant identity (`kind`) by which callers
// choose their reaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orchestrator/records/task_records.hpp"
#include "orchestrator/sqlite/sqlite.hpp"

namespace kiv::orchestrator {

class TaskStoreError {
 public:
  // Any SQLite call failed, a schema constraint was violated, or a column had
  // another type than the reader expects.
  struct Database {
    sqlite::SqliteError error;
  };
  // A record could not be written as JSON, or stored JSON text did not read
  // into its type. Holds the JSON error's own text.
  struct Json {
    std::string message;
  };
  // The database (or a legacy database) is not of the format this system writes.
  struct UnsupportedFormat {
    std::string format;
  };
  struct RevisionConflict {
    std::string task_id;
    std::uint64_t expected = 0;
  };
  struct UnknownTask {
    std::string task_id;
  };
  struct TerminalTask {
    std::string task_id;
  };
  struct InvalidTransition {
    std::string task_id;
    TaskState from;
    TaskState to;
  };
  struct IdempotencyConflict {
    std::string command_kind;
    std::string idempotency_key;
  };
  struct LeaseHeld {
    std::string project_identity;
    std::string owner_instance_id;
    std::uint64_t generation = 0;
    bool recovery_required = false;
  };
  struct LeaseFenceMismatch {
    std::string project_identity;
    std::uint64_t expected_generation = 0;
  };
  struct LeaseInspectionRequired {
    std::string project_identity;
  };
  // A stored value outside its domain, or a value that cannot be stored in its
  // column. `field` is a fixed text naming the value.
  struct CorruptValue {
    const char* field = "";
    std::string value;
  };

  // Variant identity, in the order of the variants.
  enum class Kind : std::uint8_t {
    Database,
    Json,
    UnsupportedFormat,
    RevisionConflict,
    UnknownTask,
    TerminalTask,
    InvalidTransition,
    IdempotencyConflict,
    LeaseHeld,
    LeaseFenceMismatch,
    LeaseInspectionRequired,
    CorruptValue,
  };

  using Variant =
      std::variant<Database, Json, UnsupportedFormat, RevisionConflict, UnknownTask, TerminalTask,
                   InvalidTransition, IdempotencyConflict, LeaseHeld, LeaseFenceMismatch,
                   LeaseInspectionRequired, CorruptValue>;

  template <class V, std::enable_if_t<std::is_constructible_v<Variant, V&&> &&
                                          !std::is_same_v<std::decay_t<V>, TaskStoreError>,
                                      int> = 0>
  TaskStoreError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: implicit by design

  // A SQLite failure is always the Database variant.
  TaskStoreError(sqlite::SqliteError error)  // NOLINT: implicit by design
      : value_(Database{std::move(error)}) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }

  // The display text, for example "unknown task task-1".
  std::string to_string() const;
  // The diagnostic text, for example `UnknownTask("task-1")`.
  std::string debug_string() const;

 private:
  Variant value_;
};

// Builds the CorruptValue error of a number (decimal, with its sign).
TaskStoreError corrupt_number(const char* field, std::int64_t value);
TaskStoreError corrupt_number(const char* field, std::uint64_t value);

// Stored counters (revisions, lease generations) are unsigned 64-bit values in
// records and signed 64-bit integers in SQLite. Neither conversion clamps or
// wraps: an out-of-range value is CorruptValue.

// Values above the largest signed 64-bit integer fail with field "revision",
// whatever the counter.
Result<std::int64_t, TaskStoreError> revision_to_sql_integer(std::uint64_t value);
// Negative values fail with the caller's field name.
Result<std::uint64_t, TaskStoreError> sql_integer_to_counter(std::int64_t value,
                                                             const char* field);

}  // namespace kiv::orchestrator
