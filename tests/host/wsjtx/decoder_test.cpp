// The WSJT-X/JTDX datagram decoder over datagrams built byte by byte: each
// type in both schemas, null strings, every time spec, short and long
// senders, trailing bytes, other types, and datagrams that must be refused.
#include "wsjtx/decoder.hpp"

#include "datagram_builder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace varlune::wsjtx {
namespace {

using test::Datagram;
using test::JD_2024_05_01;
using test::MS_134507_123;
using test::MS_134600;

// Decodes the builder's bytes, so that each test can state its datagram as builder calls.
Decoded decode(const Datagram& d) { return decode_datagram(d.bytes()); }

// Returns the decoded alternative T. A DecodeError reports its reason, and any other kind reports
// its variant index. A default T is then returned so the test goes on to the comparison instead of
// stopping.
template <typename T>
T expect_kind(const Decoded& decoded) {
    if (const auto* error = std::get_if<DecodeError>(&decoded)) {
        ADD_FAILURE() << "decode error: " << error->reason;
        return T{};
    }
    const T* value = std::get_if<T>(&decoded);
    if (value == nullptr) {
        ADD_FAILURE() << "unexpected kind, index " << decoded.index();
        return T{};
    }
    return *value;
}

// The same heartbeat written out by hand, byte for byte, so that the
// builder itself is checked against the wire format.
TEST(Decoder, HeartbeatFromLiteralBytes) {
    // Each string is a big-endian u32 length followed by its bytes: 4 for JTDX, 5 for 2.2.1. A
    // length of 0xFFFFFFFF with no bytes is the null string.
    const std::uint8_t bytes[] = {
        0xAD, 0xBC, 0xCB, 0xDA,                           // magic
        0x00, 0x00, 0x00, 0x02,                           // schema 2
        0x00, 0x00, 0x00, 0x00,                           // type 0
        0x00, 0x00, 0x00, 0x04, 'J', 'T', 'D', 'X',       // id
        0x00, 0x00, 0x00, 0x03,                           // max schema 3
        0x00, 0x00, 0x00, 0x05, '2', '.', '2', '.', '1',  // version
        0xFF, 0xFF, 0xFF, 0xFF,                           // revision: null
    };
    const auto hb = expect_kind<Heartbeat>(decode_datagram(bytes));
    EXPECT_EQ(hb.header, (Header{2, 0, "JTDX"}));
    EXPECT_EQ(hb.max_schema, 3u);
    EXPECT_EQ(hb.version, "2.2.1");
    // A null revision decodes to nullopt, unlike the empty revision of the schema 3 case below,
    // which stays an empty string.
    EXPECT_EQ(hb.revision, std::nullopt);
    // Building the same heartbeat with the default schema 2 must give exactly the literal bytes.
    EXPECT_EQ(Datagram().header(0, "JTDX").u32(3).utf8("2.2.1").null().bytes(),
              std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
}

// Expected heartbeat with the header type fixed at 0; Text takes either a string or std::nullopt.
Heartbeat heartbeat(std::uint32_t schema, Text id, std::uint32_t max_schema, Text version, Text revision) {
    Heartbeat h;
    h.header = {schema, 0, std::move(id)};
    h.max_schema = max_schema;
    h.version = std::move(version);
    h.revision = std::move(revision);
    return h;
}

TEST(Decoder, Heartbeats) {
    struct Case {
        const char* name;
        Datagram datagram;
        Heartbeat expected;
    };
    // A heartbeat may end after max schema, which leaves version and revision nullopt, as if they
    // were null. The null id case writes the header by hand because header() always writes the id
    // as a string.
    const Case cases[] = {
        {"schema 2, whole", Datagram().header(0).u32(3).utf8("2.6.1").utf8("af1e2b"),
         heartbeat(2, "WSJT-X", 3, "2.6.1", "af1e2b")},
        {"schema 3", Datagram().header(0, "WSJT-X", 3).u32(3).utf8("2.7.0").utf8(""),
         heartbeat(3, "WSJT-X", 3, "2.7.0", "")},
        {"ends after max schema", Datagram().header(0).u32(2), heartbeat(2, "WSJT-X", 2, std::nullopt, std::nullopt)},
        {"null id", Datagram().u32(0xADBCCBDA).u32(2).u32(0).null().u32(3),
         heartbeat(2, std::nullopt, 3, std::nullopt, std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expect_kind<Heartbeat>(decode(c.datagram)), c.expected);
    }
}

// Writes the status fields in wire order from dial frequency to DX grid, the point where a status
// may end; the schema argument lets the schema 3 case append the rest.
Datagram status_up_to_dx_grid(std::uint32_t schema = 2) {
    Datagram d;
    d.header(1, "WSJT-X", schema)
        .u64(14'074'000)
        .utf8("FT8")
        .utf8("EA4XYZ")
        .utf8("-10")
        .utf8("FT8")
        .boolean(true)
        .boolean(false)
        .boolean(true)
        .u32(1500)
        .u32(1520)
        .utf8("QZ1DEM")
        .utf8("GF05")
        .utf8("IN80");
    return d;
}

TEST(Decoder, Statuses) {
    // Fields as decoded from status_up_to_dx_grid(); the tail fields keep their defaults when the
    // datagram ends at DX grid.
    Status base;
    base.header = {2, 1, "WSJT-X"};
    base.dial_frequency_hz = 14'074'000;
    base.mode = "FT8";
    base.dx_call = "EA4XYZ";
    base.report = "-10";
    base.tx_mode = "FT8";
    base.tx_enabled = true;
    base.transmitting = false;
    base.decoding = true;
    base.rx_df = 1500;
    base.tx_df = 1520;
    base.de_call = "QZ1DEM";
    base.de_grid = "GF05";
    base.dx_grid = "IN80";

    Status whole = base;
    whole.header.schema = 3;
    whole.tx_watchdog = false;
    whole.sub_mode = std::nullopt;
    whole.fast_mode = false;
    whole.special_operation_mode = 0;
    // 0xFFFFFFFF is kept as a number here, not turned into an absent value.
    whole.frequency_tolerance = 0xFFFFFFFF;
    whole.tr_period = 15;
    whole.configuration_name = "Default";
    whole.tx_message = "EA4XYZ QZ1DEM GF05";

    // Expected when the tail is cut inside frequency tolerance: watchdog, sub mode, fast mode and
    // special operation mode are set, and the later fields keep their defaults.
    Status to_special = base;
    to_special.tx_watchdog = false;
    to_special.sub_mode = "";
    to_special.fast_mode = true;
    to_special.special_operation_mode = 6;

    Status null_texts = base;
    null_texts.dx_call = std::nullopt;
    null_texts.report = std::nullopt;

    struct Case {
        const char* name;
        Datagram datagram;
        Status expected;
    };
    // In the cut case, only two of the four bytes of frequency tolerance follow special operation
    // mode 6. Decoding therefore stops before that field, and the two bytes count as trailing
    // bytes, not as an error.
    const Case cases[] = {
        {"ends after DX grid", status_up_to_dx_grid(), base},
        {"schema 3, every field",
         status_up_to_dx_grid(3)
             .boolean(false)
             .null()
             .boolean(false)
             .u8(0)
             .u32(0xFFFFFFFF)
             .u32(15)
             .utf8("Default")
             .utf8("EA4XYZ QZ1DEM GF05"),
         whole},
        // A field cut in the middle of the optional tail ends the message
        // there: the partial bytes are trailing bytes.
        {"cut inside frequency tolerance",
         status_up_to_dx_grid().boolean(false).utf8("").boolean(true).u8(6).raw("\x00\x00"), to_special},
        {"null DX call and report",
         Datagram()
             .header(1)
             .u64(14'074'000)
             .utf8("FT8")
             .null()
             .null()
             .utf8("FT8")
             .boolean(true)
             .boolean(false)
             .boolean(true)
             .u32(1500)
             .u32(1520)
             .utf8("QZ1DEM")
             .utf8("GF05")
             .utf8("IN80"),
         null_texts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expect_kind<Status>(decode(c.datagram)), c.expected);
    }
}

// Expected DateTime on the tests' Julian day with the default offset and zone, as the Utc and
// Local cases carry.
DateTime at(std::uint32_t ms, DateTime::Spec spec = DateTime::Spec::Utc) {
    DateTime t;
    t.julian_day = JD_2024_05_01;
    t.ms_of_day = ms;
    t.spec = spec;
    return t;
}

// Expected fields matching the fixed body that test::qso_logged writes; each case sets the
// optional tail itself.
QsoLogged expected_qso(std::string id, std::uint32_t schema, DateTime::Spec spec) {
    QsoLogged q;
    q.header = {schema, 5, std::move(id)};
    q.time_off = at(MS_134600, spec);
    q.dx_call = "EA4XYZ";
    q.dx_grid = "IN80";
    q.tx_frequency_hz = 14'074'000;
    q.mode = "FT8";
    q.report_sent = "-10";
    q.report_received = "-07";
    q.tx_power = "100";
    q.comments = "";
    q.name = "Juan";
    q.time_on = at(MS_134507_123, spec);
    return q;
}

TEST(Decoder, QsoLogged) {
    QsoLogged wsjtx = expected_qso("WSJT-X", 2, DateTime::Spec::Utc);
    // These six follow the builder's tail array in order: operator call, my call, my grid,
    // exchange sent, exchange received, propagation mode.
    wsjtx.operator_call = "";
    wsjtx.my_call = "QZ1DEM";
    wsjtx.my_grid = "GF05";
    wsjtx.exchange_sent = "";
    wsjtx.exchange_received = "";
    wsjtx.propagation_mode = "";

    QsoLogged schema3 = wsjtx;
    schema3.header.schema = 3;

    // JTDX: local time spec although the times are UTC, and the message ends
    // after my grid.
    QsoLogged jtdx = expected_qso("JTDX", 2, DateTime::Spec::Local);
    jtdx.operator_call = "";
    jtdx.my_call = "QZ1DEM";
    jtdx.my_grid = "GF05";

    // With a tail count of 0, every tail field keeps its default.
    QsoLogged old_sender = expected_qso("WSJT-X", 2, DateTime::Spec::Utc);

    QsoLogged offset = expected_qso("WSJT-X", 2, DateTime::Spec::OffsetFromUtc);
    offset.time_off->offset_seconds = -10800;
    offset.time_on->offset_seconds = -10800;

    // Spec 3 carries a zone id, which the expected times hold exactly as sent.
    QsoLogged zone = expected_qso("WSJT-X", 2, DateTime::Spec::TimeZone);
    zone.time_off->zone = "America/Montevideo";
    zone.time_on->zone = "America/Montevideo";

    QsoLogged null_texts = old_sender;
    null_texts.comments = std::nullopt;
    null_texts.name = std::nullopt;
    null_texts.dx_grid = std::nullopt;

    // Qt's null date-time decodes to an absent time off, not to a refusal.
    QsoLogged null_time_off = old_sender;
    null_time_off.time_off = std::nullopt;

    // Takes the datagram by value and returns it with time off (spec 1), the DX call, a null DX
    // grid and the fields through TX power; callers append comments, name and time on.
    const auto body_until_comments = [](Datagram d) {
        return d.date_time(JD_2024_05_01, MS_134600, 1)
            .utf8("EA4XYZ")
            .null()
            .u64(14'074'000)
            .utf8("FT8")
            .utf8("-10")
            .utf8("-07")
            .utf8("100");
    };

    struct Case {
        const char* name;
        Datagram datagram;
        QsoLogged expected;
    };
    // After a whole tail, an extra string, a u32 and three raw bytes are not read, so the result
    // matches the whole WSJT-X case.
    const Case cases[] = {
        {"WSJT-X, schema 2, whole", test::qso_logged("WSJT-X", 2, 1, 6), wsjtx},
        {"schema 3", test::qso_logged("WSJT-X", 3, 1, 6), schema3},
        {"JTDX: spec 0, ends after my grid", test::qso_logged("JTDX", 2, 0, 3), jtdx},
        {"older sender ends after time on", test::qso_logged("WSJT-X", 2, 1, 0), old_sender},
        {"a newer sender's extra field and trailing bytes",
         test::qso_logged("WSJT-X", 2, 1, 6).utf8("a field of tomorrow").u32(7).raw("\x01\x02\x03"), wsjtx},
        {"null texts",
         body_until_comments(Datagram().header(5)).null().null().date_time(JD_2024_05_01, MS_134507_123, 1),
         null_texts},
        {"null time off (Qt's null date-time)",
         Datagram()
             .header(5)
             .i64(std::numeric_limits<std::int64_t>::min())
             .u32(0xFFFFFFFF)
             .u8(0)
             .utf8("EA4XYZ")
             .utf8("IN80")
             .u64(14'074'000)
             .utf8("FT8")
             .utf8("-10")
             .utf8("-07")
             .utf8("100")
             .utf8("")
             .utf8("Juan")
             .utc(JD_2024_05_01, MS_134507_123),
         null_time_off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expect_kind<QsoLogged>(decode(c.datagram)), c.expected);
    }

    // Time kinds 2 and 3 carry an offset in seconds or a zone id after the kind byte.
    Datagram with_offset;
    with_offset.header(5).date_time(JD_2024_05_01, MS_134600, 2).i32(-10800);
    Datagram with_zone;
    with_zone.header(5).date_time(JD_2024_05_01, MS_134600, 3).utf8("America/Montevideo");
    for (auto* d : {&with_offset, &with_zone}) {
        d->utf8("EA4XYZ")
            .utf8("IN80")
            .u64(14'074'000)
            .utf8("FT8")
            .utf8("-10")
            .utf8("-07")
            .utf8("100")
            .utf8("")
            .utf8("Juan");
    }
    with_offset.date_time(JD_2024_05_01, MS_134507_123, 2).i32(-10800);
    with_zone.date_time(JD_2024_05_01, MS_134507_123, 3).utf8("America/Montevideo");
    // Both times must come back with the offset or zone they were sent with.
    EXPECT_EQ(expect_kind<QsoLogged>(decode(with_offset)), offset);
    EXPECT_EQ(expect_kind<QsoLogged>(decode(with_zone)), zone);
}

// The ADIF text comes back verbatim and the bytes after it are ignored; a null ADIF becomes
// nullopt, here also under a JTDX header with schema 3.
TEST(Decoder, LoggedAdif) {
    const std::string adif =
        "<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n<call:6>EA4XYZ <mode:4>MFSK <submode:3>FT4 <EOR>";
    const auto m = expect_kind<LoggedAdif>(decode(Datagram().header(12).utf8(adif).raw("trailing")));
    EXPECT_EQ(m.header, (Header{2, 12, "WSJT-X"}));
    EXPECT_EQ(m.adif, adif);
    EXPECT_EQ(expect_kind<LoggedAdif>(decode(Datagram().header(12, "JTDX", 3).null())).adif, std::nullopt);
}

TEST(Decoder, OtherTypesAreIgnored) {
    for (std::uint32_t type : {2u, 3u, 4u, 6u, 7u, 10u, 11u, 13u, 99u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        // Whatever follows the header is not read.
        const Decoded d = decode(Datagram().header(type).raw("\xFF\xFF"));
        ASSERT_TRUE(std::holds_alternative<Ignored>(d));
        EXPECT_EQ(std::get<Ignored>(d).header, (Header{2, type, "WSJT-X"}));
    }
}

TEST(Decoder, RefusedDatagrams) {
    struct Case {
        const char* name;
        Datagram datagram;
        std::string reason;
    };
    // The length prefix and the header add to the MAX_DATAGRAM_BYTES characters, so this datagram
    // is always larger than the limit.
    Datagram oversized = Datagram().header(12);
    oversized.utf8(std::string(MAX_DATAGRAM_BYTES, 'x'));
    // Reasons are matched as exact text. The little-endian magic is refused, not read in the other
    // byte order. A length of 0xFFFFFFFE with 3 bytes behind it cuts the header; only 0xFFFFFFFF
    // means null. Cutting 5 bytes from a status leaves 3 bytes of the DX grid length prefix, which
    // is a cut in that field. Cutting 1 byte from a QSO removes the spec byte of time on. Spec 7
    // gets its own reason naming the field, not a cut.
    const Case cases[] = {
        {"empty", Datagram(), "datagrama de 0 bytes, demasiado corto"},
        {"three bytes", Datagram().raw("\xAD\xBC\xCB"), "datagrama de 3 bytes, demasiado corto"},
        {"other magic", Datagram().u32(0x12345678).u32(2).u32(0).utf8("X").u32(3),
         "número mágico 0x12345678, no es un mensaje de WSJT-X ni de JTDX"},
        {"little-endian magic", Datagram().u32(0xDACBBCAD).u32(2),
         "número mágico 0xDACBBCAD, no es un mensaje de WSJT-X ni de JTDX"},
        {"schema 0", Datagram().header(0, "WSJT-X", 0).u32(3), "esquema 0 no válido"},
        {"cut inside the sender id", Datagram().header(0, "WSJT-X").cut(2), "encabezado cortado"},
        {"id length beyond the datagram", Datagram().u32(0xADBCCBDA).u32(2).u32(0).u32(0xFFFFFFFE).raw("abc"),
         "encabezado cortado"},
        {"heartbeat without max schema", Datagram().header(0).raw("\x00\x00"),
         "mensaje de tipo 0 cortado en el campo máximo esquema"},
        {"status cut inside the report",
         Datagram().header(1).u64(14'074'000).utf8("FT8").utf8("EA4XYZ").u32(3).raw("-1"),
         "mensaje de tipo 1 cortado en el campo reporte"},
        {"status cut before DX grid", status_up_to_dx_grid().cut(5), "mensaje de tipo 1 cortado en el campo grid DX"},
        {"QSO cut inside time on", test::qso_logged("WSJT-X", 2, 1, 0).cut(1),
         "mensaje de tipo 5 cortado en el campo hora de inicio"},
        {"QSO with time spec 7", Datagram().header(5).date_time(JD_2024_05_01, MS_134600, 7).utf8("EA4XYZ"),
         "especificación de hora desconocida en el campo hora de fin"},
        {"QSO with a zone id cut short",
         Datagram().header(5).date_time(JD_2024_05_01, MS_134600, 3).u32(20).raw("Europe"),
         "mensaje de tipo 5 cortado en el campo hora de fin"},
        {"ADIF length beyond the datagram", Datagram().header(12).u32(500).raw("<call:4>QZ1"),
         "mensaje de tipo 12 cortado en el campo texto ADIF"},
        {"oversized", oversized,
         "datagrama de " + std::to_string(oversized.size()) + " bytes, más que los 32768 admitidos"},
    };
    // Each case must yield a DecodeError; otherwise the variant index is printed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.datagram);
        ASSERT_TRUE(std::holds_alternative<DecodeError>(d)) << "kind " << d.index();
        EXPECT_EQ(std::get<DecodeError>(d).reason, c.reason);
    }
}

}  // namespace
}  // namespace varlune::wsjtx
