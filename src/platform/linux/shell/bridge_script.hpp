// The script injected at document start into the app's top frame only: the
// page's host object (window.varluneHost), whose calls go to the host as
// requests to the app's own origin, the host's events, and the link-click
// interception.
#pragma once

#include <string>

namespace varlune::shell {

// `os_json` is the JSON object of OS facts offered to the page at once.
std::string bridge_script(const std::string& os_json);

}  // namespace varlune::shell
