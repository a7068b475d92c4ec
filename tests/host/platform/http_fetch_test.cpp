// The HTTP GET against a local server: bodies and their callbacks, error
// statuses, redirect chains, the size limit and the address rule of every
// hop.
#include "platform/http_fetch.hpp"
#include "platform/linux/http_hops.hpp"

#include "../support/local_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

namespace varlune::platform {
namespace {

const std::string FILE_BYTES = [] {
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    return bytes;
}();

// Streams bytes without end; stops when the client goes away.
bool endless(std::size_t /*offset*/, httplib::DataSink& sink) {
    static const std::string block(16 * 1024, 'x');
    return sink.write(block.data(), block.size());
}

class Server {
public:
    Server() {
        auto& routes = m_http.routes();
        routes.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            res.set_content(FILE_BYTES, "application/octet-stream");
        });
        routes.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            res.set_content("", "application/octet-stream");
        });
        routes.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < FILE_BYTES.size()) {
                        const auto n = std::min<std::size_t>(10000, FILE_BYTES.size() - offset);
                        sink.write(FILE_BYTES.data() + offset, n);
                    } else {
                        sink.done();
                    }
                    return true;
                });
        });
        routes.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", endless);
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>no está</html>", "text/html");
        });
        // An error page that never ends: it must not be read.
        routes.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_chunked_content_provider("text/html", endless);
        });
        // /hop/N redirects N more times, then to /file.
        routes.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left <= 1 ? url("/file") : "/hop/" + std::to_string(left - 1));
        });
        routes.Get("/relative", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "file");
        });
        routes.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
        m_http.start();
    }

    std::string url(const std::string& path) const { return m_http.url(path); }
    httplib::Headers last_headers() {
        std::lock_guard lock(m_mutex);
        return m_headers;
    }
    int file_requests() {
        std::lock_guard lock(m_mutex);
        return m_file_requests;
    }

private:
    void remember(const httplib::Request& req) {
        std::lock_guard lock(m_mutex);
        m_headers = req.headers;
        ++m_file_requests;
    }

    std::mutex m_mutex;
    httplib::Headers m_headers;
    int m_file_requests = 0;
    // Last, so that it stops (and no handler runs) before the fields above go.
    test::LocalHttpServer m_http;
};

struct Seen {
    int started = 0;
    std::optional<std::uint64_t> length;
    std::size_t piece_bytes = 0;
    bool piece_before_started = false;
};

FetchCallbacks recording(Seen& seen) {
    FetchCallbacks callbacks;
    callbacks.started = [&seen](std::optional<std::uint64_t> length) {
        ++seen.started;
        seen.length = length;
    };
    callbacks.piece = [&seen](std::span<const std::uint8_t> piece) {
        seen.piece_before_started = seen.piece_before_started || seen.started == 0;
        seen.piece_bytes += piece.size();
    };
    return callbacks;
}

TEST(HttpGet, AnswersTheirBodiesStatusesAndRedirects) {
    Server server;
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t max_bytes;
        long status;  // 0: the GET fails
        std::string body;
        std::optional<std::uint64_t> length;  // announced to started (when it runs)
        std::string error;                    // part of the failure text
    };
    const std::uint64_t big = 1024 * 1024;
    const Case cases[] = {
        {"a body with its length", "/file", big, 200, FILE_BYTES, FILE_BYTES.size(), ""},
        {"a body without a length", "/chunked", big, 200, FILE_BYTES, std::nullopt, ""},
        {"an empty body", "/empty", big, 200, "", 0, ""},
        {"a body exactly at the limit", "/file", FILE_BYTES.size(), 200, FILE_BYTES, FILE_BYTES.size(), ""},
        {"a body over the limit", "/file", FILE_BYTES.size() - 1, 0, "", {}, "larger than"},
        {"an endless body over the limit", "/endless", big, 0, "", {}, "larger than 1048576 bytes"},
        {"an error page", "/missing", big, 404, "", {}, ""},
        {"an endless error page", "/broken", big, 500, "", {}, ""},
        {"a redirect without a Location", "/no-location", big, 302, "", {}, ""},
        {"a relative redirect", "/relative", big, 200, FILE_BYTES, FILE_BYTES.size(), ""},
        {"five redirects", "/hop/5", big, 200, FILE_BYTES, FILE_BYTES.size(), ""},
        {"six redirects", "/hop/6", big, 0, "", {}, "redirects"},
    };
    for (const auto& c : cases) {
        Seen seen;
        FetchOptions options;
        options.https_only = false;
        options.max_bytes = c.max_bytes;
        const auto got = http_get(server.url(c.path), options, recording(seen));
        if (c.status == 0) {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_THAT(got.error(), ::testing::HasSubstr(c.error)) << c.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(got->status, c.status) << c.name;
        EXPECT_EQ(std::string(got->body.begin(), got->body.end()), c.body) << c.name;
        if (c.status >= 200 && c.status <= 299) {
            EXPECT_EQ(seen.started, 1) << c.name;
            EXPECT_EQ(seen.length, c.length) << c.name;
            EXPECT_EQ(seen.piece_bytes, c.body.size()) << c.name;
            EXPECT_FALSE(seen.piece_before_started) << c.name;
        } else {
            EXPECT_EQ(seen.started, 0) << c.name;
            EXPECT_EQ(seen.piece_bytes, 0u) << c.name;
        }
    }
}

TEST(HttpGet, SendsTheAgentAndTheHeadersAsked) {
    Server server;
    FetchOptions options;
    options.https_only = false;
    options.headers = {"Accept: application/json", "X-Prueba:sin espacio"};
    ASSERT_TRUE(http_get(server.url("/file"), options, {}).has_value());
    const auto headers = server.last_headers();
    const auto value = [&headers](const char* name) {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_THAT(value("User-Agent"), ::testing::MatchesRegex(R"(Varlune Logger/[0-9]+\.[0-9]+\.[0-9]+)"));
    EXPECT_EQ(value("Accept"), "application/json");
    EXPECT_EQ(value("X-Prueba"), "sin espacio");
    // The bytes as served: nothing asks the server to compress them.
    EXPECT_EQ(value("Accept-Encoding"), "(none)");
}

TEST(HttpGet, RefusedAndUnreachableAddressesFail) {
    Server server;
    struct Case {
        const char* name;
        std::string url;
        bool https_only;
    };
    const Case cases[] = {
        {"plain http when only https is admitted", server.url("/file"), true},
        {"another scheme", "ftp://127.0.0.1/file", false},
        {"not an address", "no es una dirección", false},
        {"nobody listening", "http://127.0.0.1:1/file", false},
    };
    for (const auto& c : cases) {
        Seen seen;
        FetchOptions options;
        options.https_only = c.https_only;
        const auto got = http_get(c.url, options, recording(seen));
        EXPECT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(seen.started, 0) << c.name;
    }
    EXPECT_EQ(server.file_requests(), 0);
}

// Every hop of a chain must pass the rule, not only the first; the https
// hops cannot be served here without a trusted certificate, so the rule is
// checked on its own.
TEST(HttpHops, EachRedirectIsCheckedAndResolved) {
    struct Case {
        const char* name;
        std::string from;
        std::string location;
        bool https_only;
        std::string expected;  // empty: refused
    };
    const Case cases[] = {
        {"https to https", "https://a.example/x", "https://b.example/y?firma=1", true, "https://b.example/y?firma=1"},
        {"relative path", "https://a.example/dir/x", "y", true, "https://a.example/dir/y"},
        {"absolute path", "https://a.example/dir/x", "/y", true, "https://a.example/y"},
        {"scheme-relative keeps https", "https://a.example/x", "//b.example/y", true, "https://b.example/y"},
        {"https to http refused", "https://a.example/x", "http://b.example/y", true, ""},
        {"https to http admitted when allowed", "https://a.example/x", "http://b.example/y", false,
         "http://b.example/y"},
        {"another scheme refused", "https://a.example/x", "ftp://b.example/y", false, ""},
        {"a local file refused", "https://a.example/x", "file:///etc/passwd", false, ""},
        {"no host refused", "https://a.example/x", "https:///y", true, ""},
    };
    for (const auto& c : cases) {
        const auto got = http_hops::next_hop(c.from, c.location, c.https_only);
        if (c.expected.empty()) {
            EXPECT_FALSE(got.has_value()) << c.name;
        } else {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, c.expected) << c.name;
        }
    }
    EXPECT_TRUE(http_hops::first_hop("https://a.example/x", true).has_value());
    EXPECT_FALSE(http_hops::first_hop("http://a.example/x", true).has_value());
    EXPECT_TRUE(http_hops::first_hop("http://a.example/x", false).has_value());
}

}  // namespace
}  // namespace varlune::platform
