// TRY(expression): propagation for std::expected. Evaluates `expression`; on
// failure returns its error from the enclosing function (which must return a
// std::expected with the same error type), else gives its value. Built on a
// statement expression (a GNU extension that g++ and clang both offer), as
// SerenityOS's TRY is.
#pragma once

#include <expected>
#include <utility>

// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define TRY(expression)                                                    \
    ({                                                                     \
        auto&& varlune_try_result = (expression);                          \
        if (!varlune_try_result) {                                         \
            return std::unexpected(std::move(varlune_try_result).error()); \
        }                                                                  \
        std::move(varlune_try_result).value();                             \
    })
// NOLINTEND(cppcoreguidelines-macro-usage)
