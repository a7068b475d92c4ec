// What an own command may ask of the running application: where the bundled
// resources are, how to send an event to the page, and how to open an address
// in the system browser. Implemented by the window shell; tests use doubles.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace varlune {

using Json = nlohmann::ordered_json;

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // The folder that holds the executable (resources/ lives beside it).
    // Any thread.
    virtual std::filesystem::path resource_dir() const = 0;
    // Sends an event to every page listener of `event`; the handler receives
    // {payload}. Any thread: delivery is posted to the main thread.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Opens an address with the system's default handler, subject to the
    // opener's address pattern. Any thread. Error: Spanish text.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

}  // namespace varlune
