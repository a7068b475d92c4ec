/*
 * Always returns a JSON null and never an error.
 */
#include "updater/updater.hpp"

namespace varlune::updater {

std::expected<Json, std::string> check() { return Json(nullptr); }

}  // namespace varlune::updater
