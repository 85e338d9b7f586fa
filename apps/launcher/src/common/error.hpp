// Errors as values: every fallible operation returns Result<T>.
// An Error carries exactly one human-readable message; context is added by
// prefixing a fixed text, and only the outermost message is ever shown.
// Plain value type: owned by whoever holds it, safe to move between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace marrowfell {

struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

// "Failed to install client: " + inner message; the inner error is not kept as a cause.
inline Error with_context(std::string_view prefix, const Error& inner) {
    std::string text(prefix);
    text += inner.message;
    return Error{std::move(text)};
}

}  // namespace marrowfell
