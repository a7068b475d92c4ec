// Well-formed UTF-8: checking bytes and repairing them, written once for
// every subsystem that takes text from outside (rigctld, the browser's
// callback, the bridge's replies). Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace varlune::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD (the
// Unicode recommendation); well-formed input comes back unchanged.
std::string repair(std::string_view bytes);

}  // namespace varlune::utf8
