// The script injected at document start into the app's top frame: the page's
// host object (window.varluneHost) and the link-click interception.
#pragma once

#include <string>

namespace varlune::shell {

// `os_json` is the JSON object of OS facts offered to the page at once.
std::string bridge_script(const std::string& os_json);

}  // namespace varlune::shell
