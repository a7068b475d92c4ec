/*
 * Starts Winsock once per process: the static's initializer runs WSAStartup on the first call
 * only, and each later call reports that same stored result.
 */
#include "platform/windows/winsock.hpp"

#include "platform/windows/text.hpp"

namespace varlune::platform::windows {

std::expected<void, std::string> ensure_winsock() {
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0) {
        return std::unexpected(error_text(static_cast<DWORD>(result)));
    }
    return {};
}

}  // namespace varlune::platform::windows
