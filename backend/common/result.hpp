#pragma once
// A command's outcome: its value, or the error text the page receives.
#include <expected>
#include <string>

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error text from a function that yields Result<T>.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
