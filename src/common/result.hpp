// kiv::Result<T, E>: the value-or-error type every fallible operation returns.
//
// Shaped after std::expected (which g++ 12 does not ship): a Result holds
// either a T or an E. Construct an error with kiv::Err(e) (or
// kiv::unexpected(e)); a T converts implicitly. Result<void, E> holds either
// nothing or an E. Reading the wrong side is a broken invariant and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <memory>
#include <optional>
#include <utility>

namespace kiv {

// Ends the process on a broken invariant. Never returns.
[[noreturn]] inline void fatal(const char* message) noexcept {
  std::fputs("fatal: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  // `std::abort` runs no destructors or exit handlers, so the message is flushed before it.
  std::fflush(stderr);
  std::abort();
}

// Marks a value as an error by its type, so that a Result whose T and E are the same type, such as
// Result<std::string, std::string>, still knows which side to fill.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// The decay makes the wrapper own its error instead of referring to the argument: Err("x") gives
// an Unexpected<const char*>, and an lvalue argument is copied.
template <class E>
Unexpected<std::decay_t<E>> Err(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// `has_value_` tells which union member is alive. Every constructor builds exactly that member in
// place, and `destroy` ends it.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Takes whatever T can be built from, so a string literal can fill a Result<std::string, E>.
  // Result itself is excluded to leave copies and moves to their own constructors, and
  // Unexpected<E> to leave errors to the constructor below.
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Result> &&
                                 !std::is_same_v<std::decay_t<U>, Unexpected<E>>,
                             int> = 0>
  Result(U&& value) : has_value_(true) {  // NOLINT
    ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<U>(value));
  }
  // G may differ from E as long as E can be built from it: Err("x") fills a std::string error from
  // a const char*.
  template <class G>
  Result(Unexpected<G> e) : has_value_(false) {  // NOLINT
    ::new (static_cast<void*>(std::addressof(error_))) E(std::move(e).error());
  }

  // A tagged union rather than std::variant: the same behaviour, and far
  // less template work in every file that returns a Result.
  Result(const Result& other)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : has_value_(other.has_value_) {
    if (has_value_) {
      ::new (static_cast<void*>(std::addressof(value_))) T(other.value_);
    } else {
      ::new (static_cast<void*>(std::addressof(error_))) E(other.error_);
    }
  }
  // The source keeps its `has_value_`: it still holds a moved-from T or E, which its own
  // destructor ends.
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                  std::is_nothrow_move_constructible_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
      : has_value_(other.has_value_) {
    if (has_value_) {
      ::new (static_cast<void*>(std::addressof(value_))) T(std::move(other.value_));
    } else {
      ::new (static_cast<void*>(std::addressof(error_))) E(std::move(other.error_));
    }
  }
  Result& operator=(const Result& other)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E> &&
             std::is_copy_assignable_v<T> && std::is_copy_assignable_v<E>)
  {
    if (this == &other) return *this;
    // With the same side alive in both, plain assignment does. Otherwise the old member must be
    // ended and the other one built in its storage.
    if (has_value_ && other.has_value_) {
      value_ = other.value_;
    } else if (!has_value_ && !other.has_value_) {
      error_ = other.error_;
    } else {
      // `destroy` reads `has_value_` to pick the member, so it has to run before the flag changes.
      destroy();
      has_value_ = other.has_value_;
      if (has_value_) {
        ::new (static_cast<void*>(std::addressof(value_))) T(other.value_);
      } else {
        ::new (static_cast<void*>(std::addressof(error_))) E(other.error_);
      }
    }
    return *this;
  }
  Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                             std::is_nothrow_move_constructible_v<E> &&
                                             std::is_nothrow_move_assignable_v<T> &&
                                             std::is_nothrow_move_assignable_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E> &&
             std::is_move_assignable_v<T> && std::is_move_assignable_v<E>)
  {
    // Keeps a self-move from moving the member into itself.
    if (this == &other) return *this;
    if (has_value_ && other.has_value_) {
      value_ = std::move(other.value_);
    } else if (!has_value_ && !other.has_value_) {
      error_ = std::move(other.error_);
    } else {
      destroy();
      has_value_ = other.has_value_;
      if (has_value_) {
        ::new (static_cast<void*>(std::addressof(value_))) T(std::move(other.value_));
      } else {
        ::new (static_cast<void*>(std::addressof(error_))) E(std::move(other.error_));
      }
    }
    return *this;
  }
  // A union does not destroy its members, so the live one is ended by hand.
  ~Result() { destroy(); }

  bool has_value() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { check_value(); return value_; }
  const T& value() const& { check_value(); return value_; }
  T&& value() && { check_value(); return std::move(value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // `*this` is an lvalue even here; the std::move selects the overload of `value` that gives up
  // the T.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { check_error(); return error_; }
  const E& error() const& { check_error(); return error_; }
  E&& error() && { check_error(); return std::move(error_); }

  // Copies the held value even when called on a temporary, so T must be copyable. The caller
  // evaluates `fallback` in either case.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value_ : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check_value() const {
    if (!has_value()) fatal("Result: value() called on an error");
  }
  void check_error() const {
    if (has_value()) fatal("Result: error() called on a value");
  }
  void destroy() noexcept {
    if (has_value_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }
  // Being in a union, neither member is constructed or destroyed automatically.
  union {
    T value_;
    E error_;
  };
  bool has_value_;
};

// Success carries no data here, so an optional error and a flag replace the union, and the
// implicit copies, moves and destructor suffice.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-constructed Result<void, E> is a success.
  Result() = default;
  template <class G>
  Result(Unexpected<G> e) : error_(std::in_place, std::move(e).error()), failed_(true) {}  // NOLINT

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  // Returns nothing, but still aborts on an error.
  void value() const {
    if (failed_) fatal("Result: value() called on an error");
  }
  E& error() & { check_error(); return *error_; }
  const E& error() const& { check_error(); return *error_; }
  E&& error() && { check_error(); return std::move(*error_); }

 private:
  void check_error() const {
    if (!failed_) fatal("Result: error() called on a value");
  }
  std::optional<E> error_;
  // Set exactly when a constructor fills `error_`; moving from a failed Result leaves it failed.
  bool failed_ = false;
};

// The empty success of a Result<void, E>.
inline constexpr struct Ok {
  // E is deduced from the target, so `return ok;` works in a function returning Result<void, E>
  // for any E.
  template <class E>
  operator Result<void, E>() const {  // NOLINT
    return Result<void, E>();
  }
} ok{};

}  // namespace kiv

// Propagates the error of a Result expression, else yields nothing.
#define KIV_TRY_VOID(expr)                                   \
  do {                                                       \
    auto&& kiv_try_r_ = (expr);                              \
    if (!kiv_try_r_) return ::kiv::Err(std::move(kiv_try_r_).error()); \
  } while (0)

// Binds the value of a Result expression to `decl`, or propagates its error.
#define KIV_TRY_CAT2(a, b) a##b
#define KIV_TRY_CAT(a, b) KIV_TRY_CAT2(a, b)
// The name is made once and passed on, so all the statements below share it. It is unique per
// line, so two uses in one scope need separate lines.
#define KIV_TRY(decl, expr) KIV_TRY_IMPL(KIV_TRY_CAT(kiv_try_tmp_, __LINE__), decl, expr)
// Expands to several statements without a block, because `decl` must stay visible afterwards; an
// unbraced `if` therefore cannot hold it. The value is moved out even when `expr` is an lvalue. A
// comma outside parentheses splits the arguments, so std::map<int, int> m needs `auto` or an
// alias.
#define KIV_TRY_IMPL(tmp, decl, expr)                     \
  auto&& tmp = (expr);                                    \
  if (!tmp) return ::kiv::Err(std::move(tmp).error());    \
  decl = std::move(tmp).value()
