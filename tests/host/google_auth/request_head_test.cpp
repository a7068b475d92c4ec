// The request line of the sign-in callback, and the answer's framing.
#include "google_auth/request_head.hpp"

#include <gtest/gtest.h>

namespace varlune::google_auth {
namespace {

// Each head must yield exactly the expected target. A bare "\n" line end is accepted. nullopt is
// expected for a doubled space, a space inside the target, a lowercase method, a non-HTTP version,
// a missing version, a line with one word, and empty input.
TEST(RequestHead, TargetOfTheRequestLine) {
    const struct {
        std::string head;
        std::optional<std::string> target;
    } cases[] = {
        {"GET /?state=a&idToken=b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/?state=a&idToken=b"},
        {"POST /x HTTP/1.0\n\n", "/x"},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "/favicon.ico"},
        {"GET  /doble HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /a b HTTP/1.1\r\n\r\n", std::nullopt},
        {"get / HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET / FTP/1.0\r\n\r\n", std::nullopt},
        {"GET /\r\n\r\n", std::nullopt},
        {"hola\r\n\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_target(c.head), c.target) << c.head;
    }
}

TEST(RequestHead, OkResponseCarriesOneTypeAndTheLength) {
    // Content-Length counts bytes, not characters. "<p>ñ</p>" is 8 characters but 9 bytes, because
    // ñ takes two bytes in UTF-8.
    EXPECT_EQ(ok_response("text/html; charset=utf-8", "<p>ñ</p>"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\nConnection: "
              "close\r\n\r\n<p>ñ</p>");
}

}  // namespace
}  // namespace varlune::google_auth
