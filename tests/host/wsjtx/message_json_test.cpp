// The event payload the page receives: names, nulls, date-times, and texts
// that are always valid UTF-8 whatever bytes the sender put in them.
#include "wsjtx/message_json.hpp"

#include "datagram_builder.hpp"
#include "wsjtx/decoder.hpp"

#include <gtest/gtest.h>

namespace varlune::wsjtx {
namespace {

using Json = nlohmann::ordered_json;

// The datagram is decoded and the variant visited. Alternatives convertible to Message are
// serialized; any other alternative fails the test and leaves the result as null JSON.
Json payload_of(const test::Datagram& d) {
    Decoded decoded = decode_datagram(d.bytes());
    Json out;
    std::visit(
        [&](auto&& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_constructible_v<Message, T>) {
                out = message_to_json(Message(v));
            } else {
                ADD_FAILURE() << "not a message";
            }
        },
        decoded);
    return out;
}

TEST(MessageJson, QsoLoggedOfJtdx) {
    const Json j = payload_of(test::qso_logged("JTDX", 2, 0, 3));
    // ordered_json compares objects key by key in order, so this pins the key order as well as the
    // values. With timeSpec 0 the utc and wallClock strings carry the same time. Fields the
    // datagram does not carry appear as null, not absent.
    EXPECT_EQ(j, Json::parse(R"({
        "type": "qso_logged", "id": "JTDX", "schema": 2,
        "timeOff": {"utc": "2024-05-01T13:46:00.000Z", "wallClock": "2024-05-01T13:46:00.000", "timeSpec": 0,
                    "offsetSeconds": null, "zone": null},
        "dxCall": "EA4XYZ", "dxGrid": "IN80", "txFrequencyHz": 14074000, "mode": "FT8",
        "reportSent": "-10", "reportReceived": "-07", "txPower": "100", "comments": "", "name": "Juan",
        "timeOn": {"utc": "2024-05-01T13:45:07.123Z", "wallClock": "2024-05-01T13:45:07.123", "timeSpec": 0,
                   "offsetSeconds": null, "zone": null},
        "operatorCall": "", "myCall": "QZ1DEM", "myGrid": "GF05",
        "exchangeSent": null, "exchangeReceived": null, "propagationMode": null})"));
}

TEST(MessageJson, ZoneAndOffsetDateTimes) {
    test::Datagram d;
    // Time off uses timeSpec 2 followed by an offset of -10800 s. The expected utc is 13:46 minus
    // -3 h, which gives 16:46, while wallClock keeps 13:46.
    d.header(5).date_time(test::JD_2024_05_01, test::MS_134600, 2).i32(-10800);
    d.utf8("EA4XYZ").null().u64(7'074'000).utf8("FT4").null().null().null().null().null();
    // Time on uses timeSpec 3 followed by a zone name. Only wallClock and the zone come out, and
    // utc stays null.
    d.date_time(test::JD_2024_05_01, test::MS_134600, 3).utf8("America/Montevideo");
    const Json j = payload_of(d);
    EXPECT_EQ(j["timeOff"], Json::parse(R"({"utc": "2024-05-01T16:46:00.000Z", "wallClock": "2024-05-01T13:46:00.000",
        "timeSpec": 2, "offsetSeconds": -10800, "zone": null})"));
    EXPECT_EQ(j["timeOn"], Json::parse(R"({"utc": null, "wallClock": "2024-05-01T13:46:00.000",
        "timeSpec": 3, "offsetSeconds": null, "zone": "America/Montevideo"})"));
    EXPECT_EQ(j["dxGrid"], nullptr);
    EXPECT_EQ(j["myCall"], nullptr);  // an older sender's message ends after time on
}

TEST(MessageJson, StatusHeartbeatAndAdif) {
    // The trailing null() string comes out as a JSON null revision, not an empty string.
    EXPECT_EQ(payload_of(test::Datagram().header(0, "WSJT-X", 3).u32(3).utf8("2.7.0").null()),
              Json::parse(R"({"type": "heartbeat", "id": "WSJT-X", "schema": 3, "maxSchema": 3,
                              "version": "2.7.0", "revision": null})"));
    // A header given only a type defaults to id "WSJT-X" and schema 2, as the expected payload
    // shows.
    EXPECT_EQ(payload_of(test::Datagram().header(12).utf8("<call:3>K1A <eor>")),
              Json::parse(R"({"type": "logged_adif", "id": "WSJT-X", "schema": 2, "adif": "<call:3>K1A <eor>"})"));
    // The datagram ends after the third string following the grid, so trPeriod and txMessage,
    // which it never reaches, are null.
    const Json status = payload_of(test::Datagram()
                                       .header(1)
                                       .u64(7'047'500)
                                       .utf8("FT4")
                                       .utf8("")
                                       .utf8("")
                                       .utf8("FT4")
                                       .boolean(false)
                                       .boolean(false)
                                       .boolean(false)
                                       .u32(1200)
                                       .u32(1200)
                                       .utf8("QZ1DEM")
                                       .utf8("GF05")
                                       .utf8(""));
    EXPECT_EQ(status["type"], "status");
    EXPECT_EQ(status["dialFrequencyHz"], 7'047'500);
    EXPECT_EQ(status["mode"], "FT4");
    EXPECT_EQ(status["trPeriod"], nullptr);
    EXPECT_EQ(status["txMessage"], nullptr);
}

TEST(MessageJson, InvalidUtf8BecomesReplacementCharacters) {
    // A lone 0xFF is never valid UTF-8, and 0xC3 at the end is a lead byte with no continuation.
    // Each is replaced by U+FFFD, encoded as EF BF BD.
    const Json j = payload_of(test::Datagram().header(0, "WSJT\xFF-X").u32(3).utf8("2.\xC3").utf8("ok"));
    EXPECT_EQ(j["id"], "WSJT\xEF\xBF\xBD-X");
    EXPECT_EQ(j["version"], "2.\xEF\xBF\xBD");
    // nlohmann's dump throws on invalid UTF-8 by default, so this confirms that no raw bytes
    // survived into any string.
    EXPECT_NO_THROW((void)j.dump());
}

}  // namespace
}  // namespace varlune::wsjtx
