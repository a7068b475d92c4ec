// Linux: the kernel's name and release (uname) and the locale of the
// environment (LC_ALL, LC_MESSAGES, LANG).
#include "platform/os_facts.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace varlune::platform {

OsFacts os_facts() {
    utsname u{};
    uname(&u);
    // "es_AR.UTF-8" → "es-AR"; the page falls back to Spanish without one.
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (auto& c : locale) {
        if (c == '_') {
            c = '-';
        }
    }
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        locale = "es";
    }
    return OsFacts{.platform = "linux",
                   .arch = u.machine,
                   .family = "unix",
                   .type = "Linux",
                   .version = u.release,
                   .locale = locale,
                   .exe_extension = ""};
}

}  // namespace varlune::platform
