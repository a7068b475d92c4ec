// Update delivery (placeholder until the updater lands): the check finds nothing.
#pragma once

#include "main/app_handle.hpp"

#include <expected>
#include <string>

namespace varlune::updater {

// The found update as the page receives it, or null when there is none.
std::expected<Json, std::string> check();

}  // namespace varlune::updater
