#pragma once
// Errors are values: every operation that can fail returns Result<T>, whose
// error is the text handed unchanged to the log or the front end.
#include <expected>
#include <string>
#include <utility>

namespace cv {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace cv
