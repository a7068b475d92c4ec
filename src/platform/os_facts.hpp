// What the page is told about the operating system it runs on. Each OS
// implements this header. Any thread.
#pragma once

#include <string>

namespace varlune::platform {

struct OsFacts {
    std::string platform;       // "linux", "windows"
    std::string arch;           // the machine ("x86_64")
    std::string family;         // "unix", "windows"
    std::string type;           // "Linux", "Windows_NT"
    std::string version;        // the kernel's release
    std::string locale;         // the user's language and region ("es-AR"); "es" when none is set
    std::string exe_extension;  // "" or "exe"
};

OsFacts os_facts();

}  // namespace varlune::platform
