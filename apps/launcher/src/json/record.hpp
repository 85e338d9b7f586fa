// Declarative JSON records: a record type is described once as a table of its keys
// (in declared order, each required or defaulted, each of one value kind), and one
// engine reads every such record from text and writes it back. The tables are
// constant data; reading and writing touch only the caller's object, so any thread.
//
// Reading rules shared by every record:
// - an object, or an array listing the values in declared order (null stands for an
//   absent optional value, and defaulted values may be left off at the end);
// - keys match byte for byte after escapes are decoded; unknown keys are skipped with
//   their values, whatever their depth; a known key may appear only once;
// - a required key that did not appear fails with "missing field `<key>`";
// - a text field may name the form its text must have; other text fails with
//   "invalid value: string \"<text>\", expected <form>";
// - the first fault ends the reading, and its message ends " at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"

namespace marrowfell::json {

// The JSON value a field takes, and the C++ member it fills.
enum class ValueKind : std::uint8_t {
    text,             // string                     -> std::string
    optional_text,    // string or null             -> std::optional<std::string>
    record,           // object or array form       -> a described record
    optional_record,  // object, array form or null -> std::optional<record>
    text_list,        // array of strings           -> std::vector<std::string>
    boolean,          // true or false              -> bool
    optional_u64,     // unsigned integer or null   -> std::optional<std::uint64_t>
    record_list,      // array of described records -> std::vector<record>
};

enum class Presence : std::uint8_t { required, defaulted };

struct RecordLayout;

// The form a text value must have, beyond being a string: a check and its name for
// messages ("64 hexadecimal digits"). Constant data, like the layouts.
struct TextForm {
    std::string_view expected;
    bool (*accepts)(std::string_view text);
};

// How the engine reaches the elements of a record list without knowing their type:
// constant data, one per element type.
struct ListAccess {
    void* (*append)(void* list);  // a new default element at the end
    std::size_t (*size)(const void* list);
    const void* (*at)(const void* list, std::size_t index);
};

struct FieldDescriptor {
    std::string_view key;
    ValueKind kind;
    Presence presence;
    const RecordLayout* record;  // the nested record, for the two record kinds
    // Storage for a value present in the text: engages an optional member first, so
    // it always points at a std::string, record, vector, bool or std::uint64_t.
    void* (*engage)(void* owner);
    // The stored value for writing, in the same terms; null for an empty optional.
    const void* (*view)(const void* owner);
    const TextForm* form = nullptr;    // text kinds only; null: any text
    const ListAccess* list = nullptr;  // record lists only
    // The largest value an unsigned integer may take; larger fails with "invalid value:
    // integer `N`, expected an integer from 0 to <max>".
    std::uint64_t max = UINT64_MAX;
};

struct RecordLayout {
    std::string_view name;  // "LatestVersions": messages say "struct LatestVersions"
    std::span<const FieldDescriptor> fields;
};

// A layout tied to the C++ type it fills, so that nesting is type-checked.
template <class T>
struct Record {
    RecordLayout layout;
};

namespace detail {

template <auto Member>
struct MemberOf;
template <class Owner, class Value, Value Owner::*Member>
struct MemberOf<Member> {
    using owner = Owner;
    using value = Value;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Value>
constexpr ValueKind kind_of() {
    if constexpr (std::is_same_v<Value, std::string>)
        return ValueKind::text;
    else if constexpr (std::is_same_v<Value, std::optional<std::string>>)
        return ValueKind::optional_text;
    else if constexpr (std::is_same_v<Value, std::vector<std::string>>)
        return ValueKind::text_list;
    else if constexpr (std::is_same_v<Value, bool>)
        return ValueKind::boolean;
    else if constexpr (std::is_same_v<Value, std::optional<std::uint64_t>>)
        return ValueKind::optional_u64;
    else if constexpr (IsOptional<Value>::value)
        return ValueKind::optional_record;
    else if constexpr (IsVector<Value>::value)
        return ValueKind::record_list;
    else
        return ValueKind::record;
}

template <auto Member>
void* engage(void* owner) {
    using M = MemberOf<Member>;
    auto& member = static_cast<typename M::owner*>(owner)->*Member;
    if constexpr (IsOptional<typename M::value>::value) {
        return &member.emplace();
    } else {
        return &member;
    }
}

template <auto Member>
const void* view(const void* owner) {
    using M = MemberOf<Member>;
    const auto& member = static_cast<const typename M::owner*>(owner)->*Member;
    if constexpr (IsOptional<typename M::value>::value) {
        return member ? &*member : nullptr;
    } else {
        return &member;
    }
}

template <class List>
inline constexpr ListAccess kListAccess{
    [](void* list) -> void* { return &static_cast<List*>(list)->emplace_back(); },
    [](const void* list) { return static_cast<const List*>(list)->size(); },
    [](const void* list, std::size_t index) -> const void* {
        return &(*static_cast<const List*>(list))[index];
    },
};

}  // namespace detail

// A field holding text, a list of text, a boolean or an optional unsigned integer.
template <auto Member>
constexpr FieldDescriptor field(std::string_view key, Presence presence = Presence::defaulted) {
    using Value = typename detail::MemberOf<Member>::value;
    constexpr ValueKind kind = detail::kind_of<Value>();
    static_assert(kind != ValueKind::record && kind != ValueKind::optional_record &&
                      kind != ValueKind::record_list,
                  "a record field names its nested record");
    return FieldDescriptor{
        key, kind, presence, nullptr, &detail::engage<Member>, &detail::view<Member>, nullptr};
}

// A text field (or an optional one) whose text must have `form`.
template <auto Member>
constexpr FieldDescriptor field(std::string_view key, const TextForm& form,
                                Presence presence = Presence::defaulted) {
    FieldDescriptor descriptor = field<Member>(key, presence);
    static_assert(
        detail::kind_of<typename detail::MemberOf<Member>::value>() == ValueKind::text ||
            detail::kind_of<typename detail::MemberOf<Member>::value>() == ValueKind::optional_text,
        "only text has a form");
    descriptor.form = &form;
    return descriptor;
}

// An optional unsigned integer no larger than `max`.
template <auto Member>
constexpr FieldDescriptor field(std::string_view key, std::uint64_t max,
                                Presence presence = Presence::defaulted) {
    static_assert(
        detail::kind_of<typename detail::MemberOf<Member>::value>() == ValueKind::optional_u64,
        "only an unsigned integer has a largest value");
    FieldDescriptor descriptor = field<Member>(key, presence);
    descriptor.max = max;
    return descriptor;
}

// A field holding a nested record, an optional one, or a list of them (absent: empty).
template <auto Member, class Nested>
constexpr FieldDescriptor field(std::string_view key, const Record<Nested>& nested,
                                Presence presence = Presence::defaulted) {
    using Value = typename detail::MemberOf<Member>::value;
    static_assert(std::is_same_v<Value, Nested> || std::is_same_v<Value, std::optional<Nested>> ||
                      std::is_same_v<Value, std::vector<Nested>>,
                  "the member must hold the nested record");
    FieldDescriptor descriptor{key,
                               detail::kind_of<Value>(),
                               presence,
                               &nested.layout,
                               &detail::engage<Member>,
                               &detail::view<Member>,
                               nullptr};
    if constexpr (std::is_same_v<Value, std::vector<Nested>>)
        descriptor.list = &detail::kListAccess<Value>;
    return descriptor;
}

// Reads one document holding exactly one record (whitespace around it only) into a
// default-constructed `target`. On failure `target` holds a partial record.
Status read_record(std::string_view text, const RecordLayout& layout, void* target);

template <class T>
Result<T> read_document(std::string_view text, const Record<T>& record) {
    T value{};
    if (auto read = read_record(text, record.layout, &value); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return value;
}

// Writes a record as an object with two-space indentation, keys in declared order,
// absent optionals as null, and no newline after the closing brace.
std::string write_record(const RecordLayout& layout, const void* source);

template <class T>
std::string write_document(const T& value, const Record<T>& record) {
    return write_record(record.layout, &value);
}

}  // namespace marrowfell::json
