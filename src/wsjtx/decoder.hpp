// Reads one UDP datagram of WSJT-X or JTDX. Qt's data stream, big-endian:
// magic 0xADBCCBDA, schema, message type, sender id, then the type's fields.
// Tolerant as these senders require: fields that a shorter sender leaves out
// at the end are empty, fields a newer sender adds at the end and any other
// trailing bytes are ignored, and a message of another type is Ignored. A
// datagram that is cut inside a required field, carries another magic number
// or schema 0, or exceeds MAX_DATAGRAM_BYTES is a DecodeError. Never throws,
// never reads outside `bytes`.
#pragma once

#include "wsjtx/messages.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace varlune::wsjtx {

inline constexpr std::uint32_t MAGIC = 0xADBCCBDA;
// The largest datagram read. Real messages stay far below it (a Logged ADIF
// record is well under 2 KiB); the bound keeps a flood of large datagrams
// from costing more than reading them.
inline constexpr std::size_t MAX_DATAGRAM_BYTES = 32 * 1024;

Decoded decode_datagram(std::span<const std::uint8_t> bytes);

// The error for a datagram of `size` bytes above MAX_DATAGRAM_BYTES (for a
// receiver that kept only the first bytes of it).
DecodeError oversized_datagram(std::size_t size);

}  // namespace varlune::wsjtx
