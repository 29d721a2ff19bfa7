// The record codec's machinery: descriptor tables and the generic writer and
// reader they drive. Include this only in the .cpp file that defines a
// record's codec (it pulls in <nlohmann/json.hpp>).
//
// A record's table lists its fields in declared order:
//
//   constexpr auto describe(tag<CommandAcceptedV1>) {
//     return record<CommandAcceptedV1>("CommandAcceptedV1", Unknown::Ignore,
//         field("schemaVersion", &CommandAcceptedV1::schema_version),
//         field("taskId", &CommandAcceptedV1::task_id), ...);
//   }
//   KIV_JSON_RECORD(CommandAcceptedV1, describe(tag<CommandAcceptedV1>{}))
//
// Writing rules per field (`Presence`): always; null when absent; omitted
// when absent; omitted when empty; omitted when true / false.
// Reading rules per field (`Need`): required (missing -> "missing field");
// optional (missing or null -> absent); defaulted (missing -> its default);
// optional with null refused (missing key or missing trailing element of the
// array form -> absent, null -> the value reader's invalid-type message). A
// field of std::optional type is optional unless told otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"

namespace kiv::json {

enum class Unknown { Refuse, Ignore };

enum class Presence { Always, NullWhenAbsent, OmitWhenAbsent, OmitWhenEmpty, OmitWhenTrue, OmitWhenFalse };

enum class Need { Required, Optional, Default, OptionalNullRefused };

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
concept HasAdlCodec = requires(const T& v, const Value& j, const ReadCtx& c) {
  { to_json_value(v) } -> std::same_as<Value>;
  from_json_value(tag<T>{}, j, c);
};

// Lists are filled as their elements read; the space reserved up front is
// at most about 1 MiB of elements, whatever length the input has.
inline constexpr std::size_t kMaxListReserveBytes = std::size_t{1} << 20;
template <class E>
constexpr std::size_t max_list_reserve() {
  return sizeof(E) >= kMaxListReserveBytes ? 1 : kMaxListReserveBytes / sizeof(E);
}

// Message helpers shared by every reader (defined in codec.cpp).
// A text in double quotes with backslash escapes (\" \\ \n \r \t \0, other
// control characters as \u{h}), as messages quote a text.
std::string quoted_for_message(std::string_view text);
std::string describe_found(const Value& value);
std::string list_names(const std::string_view* names, std::size_t count);
ReadError invalid_type(const Value& value, std::string_view expected);
ReadError invalid_value(const Value& value, std::string_view expected);
ReadError invalid_length(const Value& at, std::size_t n, std::string_view expected);
ReadError missing_field(const Value& object, std::string_view key);
ReadError unknown_field(const Value& value, std::string_view key, const std::string_view* names,
                        std::size_t count);
ReadError unknown_variant(const Value& at, bool at_key, std::string_view text,
                          const std::string_view* names, std::size_t count);
std::string struct_with_elements(std::string_view name, std::size_t count);
void append_member(Value& object, std::string_view key, Value&& value);
void reserve_members(Value& object, std::size_t count);
const std::vector<SourceMap::Repeat>* repeats_of(const ReadCtx& ctx, const Value& object);

template <class T>
constexpr std::string_view integer_type_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

}  // namespace detail

// One field of a record table.
template <class Rec, class M>
struct Field {
  using record_type = Rec;
  using member_type = M;
  std::string_view key;
  M Rec::*member;
  Presence presence;
  Need need;
  M (*make_default)() = nullptr;

  constexpr Field with(Presence p) const { Field f = *this; f.presence = p; return f; }
  constexpr Field omit_when_absent() const { return with(Presence::OmitWhenAbsent); }
  constexpr Field null_when_absent() const { return with(Presence::NullWhenAbsent); }
  constexpr Field omit_when_empty() const { return with(Presence::OmitWhenEmpty); }
  constexpr Field omit_when_true() const { return with(Presence::OmitWhenTrue); }
  constexpr Field omit_when_false() const { return with(Presence::OmitWhenFalse); }
  // Missing key (or missing trailing element of the array form) takes the
  // default: `fn()` when given, else a value-initialised M.
  constexpr Field defaulted(M (*fn)() = nullptr) const {
    Field f = *this; f.need = Need::Default; f.make_default = fn; return f;
  }
  // Optional, but an explicit null is refused by the value's own reader;
  // since null cannot stand for "absent", a missing key or a missing
  // trailing element of the array form is the only way to leave it out.
  constexpr Field null_refused() const { Field f = *this; f.need = Need::OptionalNullRefused; return f; }
  // The key must be present (an optional member still accepts null).
  constexpr Field required() const { Field f = *this; f.need = Need::Required; return f; }
};

template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view key, M Rec::*member) {
  if constexpr (detail::is_optional<M>::value) {
    return Field<Rec, M>{key, member, Presence::NullWhenAbsent, Need::Optional};
  } else {
    return Field<Rec, M>{key, member, Presence::Always, Need::Required};
  }
}

template <class Rec, class... Fs>
struct RecordDesc {
  std::string_view name;
  Unknown unknown;
  std::tuple<Fs...> fields;
  std::array<std::string_view, sizeof...(Fs)> keys;
  bool accepts_array = true;

  // The record's reader takes only the object form.
  constexpr RecordDesc objects_only() const { RecordDesc d = *this; d.accepts_array = false; return d; }
};

template <class Rec, class... Fs>
constexpr RecordDesc<Rec, Fs...> record(std::string_view name, Unknown unknown, Fs... fields) {
  return RecordDesc<Rec, Fs...>{name, unknown, std::tuple<Fs...>(fields...), {fields.key...}};
}

template <class E, std::size_t N>
struct EnumDesc {
  std::string_view name;
  std::array<std::string_view, N> names;  // wire names by ordinal
};

template <class E, class... S>
constexpr EnumDesc<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
  return EnumDesc<E, sizeof...(S)>{name, {std::string_view(names)...}};
}

// ---------------------------------------------------------------- values

template <class T>
Value write_value(const T& v);
template <class T>
Result<T, ReadError> read_value(const Value& j, const ReadCtx& ctx);

template <class T>
Value write_value(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value(v);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      if (v >= 0) return Value(static_cast<std::uint64_t>(v));
      return Value(static_cast<std::int64_t>(v));
    } else {
      return Value(static_cast<std::uint64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    // Non-finite floats are kept as floats here; every writer prints them as null.
    return Value(static_cast<double>(v));
  } else if constexpr (detail::is_optional<T>::value) {
    if (!v) return Value(nullptr);
    return write_value(*v);
  } else if constexpr (detail::is_vector<T>::value) {
    Value out = Value::array();
    auto& arr = out.get_ref<Value::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(write_value(e));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    Value out = Value::object();
    detail::reserve_members(out, v.size());
    for (const auto& [k, e] : v) detail::append_member(out, k, write_value(e));
    return out;
  } else if constexpr (detail::HasAdlCodec<T>) {
    return to_json_value(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON codec for this type");
  }
}

template <class T>
Result<T, ReadError> read_value(const Value& j, const ReadCtx& ctx) {
  if constexpr (std::is_same_v<T, Value>) {
    return j;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return Err(detail::invalid_type(j, "a boolean"));
    return j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return Err(detail::invalid_type(j, "a string"));
    return j.get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T>) {
    constexpr std::string_view what = detail::integer_type_name<T>();
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return Err(detail::invalid_value(j, what));
      }
      return static_cast<T>(u);
    }
    if (j.is_number_integer()) {
      const auto i = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return Err(detail::invalid_value(j, what));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return Err(detail::invalid_value(j, what));
        }
        return static_cast<T>(i);
      }
    }
    return Err(detail::invalid_type(j, what));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return Err(detail::invalid_type(j, "f64"));
    return static_cast<T>(j.get<double>());
  } else if constexpr (detail::is_optional<T>::value) {
    if (j.is_null()) return T{};
    auto inner = read_value<typename T::value_type>(j, ctx);
    if (!inner) return Err(std::move(inner).error());
    return T{std::move(inner).value()};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!j.is_array()) return Err(detail::invalid_type(j, "a sequence"));
    T out;
    out.reserve(std::min(j.size(), detail::max_list_reserve<typename T::value_type>()));
    for (const auto& e : j) {
      auto r = read_value<typename T::value_type>(e, ctx);
      if (!r) return Err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!j.is_object()) return Err(detail::invalid_type(j, "a map"));
    T out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto r = read_value<typename T::mapped_type>(it.value(), ctx);
      if (!r) return Err(std::move(r).error());
      out.insert_or_assign(it.key(), std::move(r).value());
    }
    return out;
  } else if constexpr (detail::HasAdlCodec<T>) {
    return from_json_value(tag<T>{}, j, ctx);
  } else {
    static_assert(sizeof(T) == 0, "no JSON codec for this type");
  }
}

// ---------------------------------------------------------------- records

namespace detail {

template <class M>
constexpr bool can_be_empty() {
  if constexpr (is_optional<M>::value) {
    return can_be_empty<typename M::value_type>();
  } else {
    return requires(const M& v) { v.empty(); };
  }
}

template <class M>
bool is_empty_member(const M& v) {
  if constexpr (is_optional<M>::value) {
    return !v.has_value() || is_empty_member(*v);
  } else {
    return v.empty();
  }
}

template <class M>
std::optional<bool> flag_of(const M& v) {
  if constexpr (std::is_same_v<M, bool>) {
    return v;
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
    return v;
  } else {
    static_assert(sizeof(M) == 0, "omitted-when-true/false needs a flag");
  }
}

// A record's fields are read and written by two small functions each,
// reached through a constant table; the walk over the members of an object
// or the elements of an array is shared code (codec.cpp) and is compiled
// once, not once per record. The functions of one field type are shared by
// every field of that type.

// What a field's reader does with a missing value.
enum class Missing { Key, TrailingElement };

struct FieldThunks {
  // Reads `*v` into the field of `*rec`, or settles the field when `v` is
  // null (missing key, or missing trailing element of the array form).
  Result<void, ReadError> (*read)(const void* desc, void* rec, const Value* v, const Value& container,
                                  Missing missing, const ReadCtx& ctx);
  // Whether the field of `*rec` is written; when `out` is given, appends it.
  bool (*write)(const void* desc, const void* rec, Value* out);
};

// What the shared walkers need of a record table.
struct RecordShape {
  std::string_view name;
  Unknown unknown;
  bool accepts_array;
  const std::string_view* keys;
  std::size_t count;
  const FieldThunks* thunks;
  const void* desc;
};

// The shared walkers (codec.cpp).
Result<void, ReadError> read_record_into(void* rec, const Value& j, const ReadCtx& ctx,
                                         const RecordShape& shape);
Value write_record_from(const void* rec, const RecordShape& shape);
ReadError missing_trailing_element(const Value& array, std::size_t index, std::string_view name,
                                   std::size_t count);

template <class M>
Result<void, ReadError> read_field_value(M& dst, Need need, const Value& v, const ReadCtx& ctx) {
  if constexpr (is_optional<M>::value) {
    if (need == Need::OptionalNullRefused) {
      auto r = read_value<typename M::value_type>(v, ctx);
      if (!r) return Err(std::move(r).error());
      dst = std::move(r).value();
      return ok;
    }
  }
  auto r = read_value<M>(v, ctx);
  if (!r) return Err(std::move(r).error());
  dst = std::move(r).value();
  return ok;
}

template <class M>
Result<void, ReadError> settle_field_value(M& dst, Need need, M (*make_default)(), const Value& object,
                                           std::string_view key) {
  switch (need) {
    case Need::Required:
      return Err(missing_field(object, key));
    case Need::Default:
      dst = make_default ? make_default() : M{};
      return ok;
    case Need::Optional:
    case Need::OptionalNullRefused:
      dst = M{};
      return ok;
  }
  return ok;
}

template <class M>
bool write_field_value(const M& v, Presence presence, std::string_view key, Value* out) {
  bool written = true;
  switch (presence) {
    case Presence::Always:
    case Presence::NullWhenAbsent:
      break;
    case Presence::OmitWhenAbsent:
      if constexpr (is_optional<M>::value) written = v.has_value();
      break;
    case Presence::OmitWhenEmpty:
      if constexpr (can_be_empty<M>()) {
        written = !is_empty_member(v);
      } else {
        fatal("omitted-when-empty needs a list, map or text");
      }
      break;
    case Presence::OmitWhenTrue:
      if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>) {
        auto b = flag_of(v);
        written = !(b && *b);
      }
      break;
    case Presence::OmitWhenFalse:
      if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>) {
        auto b = flag_of(v);
        written = !(b && !*b);
      }
      break;
  }
  if (written && out) append_member(*out, key, write_value(v));
  return written;
}

template <class Desc, std::size_t I>
Result<void, ReadError> field_read_thunk(const void* desc, void* rec, const Value* v,
                                         const Value& container, Missing missing, const ReadCtx& ctx) {
  const auto& d = *static_cast<const Desc*>(desc);
  const auto& f = std::get<I>(d.fields);
  using F = std::remove_cvref_t<decltype(f)>;
  auto& m = static_cast<typename F::record_type*>(rec)->*(f.member);
  if (v) return read_field_value(m, f.need, *v, ctx);
  if (missing == Missing::TrailingElement && f.need != Need::Default &&
      f.need != Need::OptionalNullRefused) {
    return Err(missing_trailing_element(container, I, d.name, d.keys.size()));
  }
  return settle_field_value(m, f.need, f.make_default, container, f.key);
}

template <class Desc, std::size_t I>
bool field_write_thunk(const void* desc, const void* rec, Value* out) {
  const auto& f = std::get<I>(static_cast<const Desc*>(desc)->fields);
  using F = std::remove_cvref_t<decltype(f)>;
  return write_field_value(static_cast<const typename F::record_type*>(rec)->*(f.member), f.presence,
                           f.key, out);
}

template <class Desc, std::size_t... I>
constexpr std::array<FieldThunks, sizeof...(I)> make_field_thunks(std::index_sequence<I...>) {
  return {FieldThunks{&field_read_thunk<Desc, I>, &field_write_thunk<Desc, I>}...};
}

template <class Desc>
inline constexpr auto field_thunks_of =
    make_field_thunks<Desc>(std::make_index_sequence<std::tuple_size_v<decltype(Desc::fields)>>{});

template <class Rec, class... Fs>
RecordShape shape_of(const RecordDesc<Rec, Fs...>& d) {
  using Desc = RecordDesc<Rec, Fs...>;
  return RecordShape{d.name,       d.unknown, d.accepts_array, d.keys.data(), sizeof...(Fs),
                     field_thunks_of<Desc>.data(), &d};
}

template <class Rec, class... Fs>
Value write_record(const Rec& r, const RecordDesc<Rec, Fs...>& d) {
  return write_record_from(&r, shape_of(d));
}

template <class Rec, class... Fs>
Result<Rec, ReadError> read_record(const Value& j, const ReadCtx& ctx,
                                   const RecordDesc<Rec, Fs...>& d) {
  Rec out{};
  auto r = read_record_into(&out, j, ctx, shape_of(d));
  if (!r) return Err(std::move(r).error());
  return out;
}

// ---------------------------------------------------------------- enumerations

template <class E, std::size_t N>
Value write_enum(E e, const EnumDesc<E, N>& d) {
  const auto i = static_cast<std::size_t>(e);
  if (i >= N) fatal("enumeration value out of range");
  return Value(std::string(d.names[i]));
}

template <class E, std::size_t N>
Result<E, ReadError> read_enum_name(const Value& at, bool at_key, std::string_view text,
                                    const EnumDesc<E, N>& d) {
  for (std::size_t i = 0; i < N; ++i) {
    if (d.names[i] == text) return static_cast<E>(i);
  }
  return Err(unknown_variant(at, at_key, text, d.names.data(), N));
}

template <class E, std::size_t N>
Result<E, ReadError> read_enum(const Value& j, const EnumDesc<E, N>& d) {
  if (j.is_string()) return read_enum_name(j, false, j.get_ref<const std::string&>(), d);
  if (j.is_object()) {
    if (j.size() != 1) return Err(invalid_value(j, "map with a single key"));
    auto it = j.begin();
    auto e = read_enum_name(it.value(), true, it.key(), d);
    if (!e) return e;
    if (!it.value().is_null()) return Err(invalid_type(it.value(), "unit"));
    return e;
  }
  return Err(invalid_type(j, "string or map"));
}

}  // namespace detail

// The wire name of an enumeration value.
template <class E, std::size_t N>
constexpr std::string_view wire_name(E e, const EnumDesc<E, N>& d) {
  return d.names[static_cast<std::size_t>(e)];
}

// Tries each alternative of an untagged union in order; the first that
// reads wins.
template <class V, std::size_t I = 0>
Result<V, ReadError> read_untagged(const Value& j, const ReadCtx& ctx, std::string_view name) {
  if constexpr (I < std::variant_size_v<V>) {
    auto r = read_value<std::variant_alternative_t<I, V>>(j, ctx);
    if (r) return V(std::in_place_index<I>, std::move(r).value());
    return read_untagged<V, I + 1>(j, ctx, name);
  } else {
    return Err(ReadError{"data did not match any variant of untagged enum " + std::string(name), &j});
  }
}

}  // namespace kiv::json

// Defines the codec functions of a record declared with KIV_JSON_CODEC, from
// a constant expression yielding its RecordDesc. Place in T's namespace.
#define KIV_JSON_RECORD(T, DESC)                                                        \
  ::kiv::json::Value to_json_value(const T& value) {                                   \
    static constexpr auto kiv_desc_ = DESC;                                             \
    return ::kiv::json::detail::write_record(value, kiv_desc_);                         \
  }                                                                                     \
  ::kiv::Result<T, ::kiv::json::ReadError> from_json_value(                             \
      ::kiv::json::tag<T>, const ::kiv::json::Value& value, const ::kiv::json::ReadCtx& ctx) { \
    static constexpr auto kiv_desc_ = DESC;                                             \
    return ::kiv::json::detail::read_record(value, ctx, kiv_desc_);                     \
  }

// Same for an enumeration, from a constant expression yielding its EnumDesc.
#define KIV_JSON_ENUM(E, DESC)                                                          \
  ::kiv::json::Value to_json_value(const E& value) {                                   \
    static constexpr auto kiv_desc_ = DESC;                                             \
    return ::kiv::json::detail::write_enum(value, kiv_desc_);                           \
  }                                                                                     \
  ::kiv::Result<E, ::kiv::json::ReadError> from_json_value(                             \
      ::kiv::json::tag<E>, const ::kiv::json::Value& value, const ::kiv::json::ReadCtx&) { \
    static constexpr auto kiv_desc_ = DESC;                                             \
    return ::kiv::json::detail::read_enum(value, kiv_desc_);                            \
  }
