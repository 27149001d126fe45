/*
 * Alternates between asking the reader for a record and, when it wants more, copying in the next
 * piece of the stream. Each record handed out is encoded again and compared with the stream bytes
 * at `recordStart`, which then moves past it. A record's size is taken from how far the reader's
 * buffer shrank, so no length is parsed here. The loop ends when the stream is malformed or used
 * up, and a broken promise aborts.
 */
#include "FrameStream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "FuzzCheck.h"
#include "transport/socket/FrameEncoder.h"
#include "transport/socket/FrameReader.h"

namespace orbatune::fuzz {
namespace {

using namespace binder_host::socket;

// What the runtime puts in a parcel's data for one binder.
constexpr uint32_t kObjectDataSize = 4;

// Builds wire bytes from the decoded fields alone, so a field the reader dropped or altered shows
// up in the caller's comparison. A kind without a case falls out of the switch into the check that
// aborts.
std::vector<uint8_t> encodeAgain(const DecodedFrame& frame) {
    std::vector<ObjectEntry> objects;
    for (uint32_t i = 0; i < frame.payload.objectCount; ++i) {
        objects.push_back(frame.payload.objectAt(i));
    }
    switch (frame.kind) {
        case FrameKind::kTransaction:
        case FrameKind::kOneWay:
            return OutgoingPayloadFrame::transaction(frame.kind, frame.transaction,
                                                     frame.payload.data, frame.payload.dataSize,
                                                     objects)
                    .toBytes();
        case FrameKind::kReply:
            return OutgoingPayloadFrame::reply(frame.reply, frame.payload.data,
                                               frame.payload.dataSize, objects)
                    .toBytes();
        case FrameKind::kRelease: {
            uint8_t bytes[kReleaseFrameSize];
            encodeRelease(bytes, frame.release);
            return {bytes, bytes + sizeof bytes};
        }
        case FrameKind::kError:
            return encodeError(frame.errorReason,
                               std::string_view(frame.errorText, frame.errorTextSize));
    }
    FUZZ_CHECK(false, "reader handed out a frame of no known kind");
    return {};
}

}  // namespace

void feedFrameStream(const std::vector<uint8_t>& stream, uint8_t pieceSeed) {
    FrameReader reader(kObjectDataSize);
    // Where the next record begins in `stream`: everything before it has
    // been handed out.
    size_t recordStart = 0;
    size_t delivered = 0;
    // Setting the low bit means seeds 2n and 2n + 1 cut the stream alike.
    uint32_t pieceState = pieceSeed | 1u;
    for (;;) {
        Hello hello;
        DecodedFrame frame;
        const size_t bufferedBefore = reader.buffered();
        const FrameReader::Result result = reader.next(&hello, &frame);
        FUZZ_CHECK(reader.capacity() <= kFrameHeaderSize + kMaxFrameBody,
                   "reader holds more than one frame's worth");
        if (result == FrameReader::Result::kMalformed) {
            FUZZ_CHECK(!reader.error().empty(), "malformed stream without a reason");
            return;
        }
        if (result == FrameReader::Result::kNeedMore) {
            if (delivered == stream.size()) return;
            // Pieces of 1 to 64 bytes, or all that is left: short reads and
            // records split anywhere.
            pieceState = pieceState * 1103515245u + 12345u;
            // Gives 0 to 64. Seed 0 starts the state at 1, which becomes 1103527590; shifted by 16
            // that is 16838, and 16838 % 65 makes a first piece of 3 bytes.
            size_t piece = (pieceState >> 16) % 65;
            if (piece == 0) piece = stream.size() - delivered;
            size_t room = 0;
            uint8_t* space = reader.writableSpace(&room);
            FUZZ_CHECK(room > 0, "reader offers no room");
            // All three bounds are above zero here, so each pass through this branch delivers at
            // least one byte.
            piece = std::min({piece, room, stream.size() - delivered});
            std::memcpy(space, stream.data() + delivered, piece);
            reader.commit(piece);
            delivered += piece;
            continue;
        }
        // If `next` left more buffered than before, this unsigned difference would wrap to a huge
        // value and fail the upper bound below.
        const size_t consumed = bufferedBefore - reader.buffered();
        FUZZ_CHECK(consumed > 0 && consumed <= delivered - recordStart,
                   "record consumed bytes that were not delivered");
        const uint8_t* record = stream.data() + recordStart;
        std::vector<uint8_t> again;
        if (result == FrameReader::Result::kHello) {
            uint8_t bytes[kHelloSize];
            encodeHello(bytes, hello);
            again.assign(bytes, bytes + sizeof bytes);
            const Hello ours;
            const uint16_t version = negotiateVersion(ours, hello);
            FUZZ_CHECK(version == 0 || (version >= ours.minVersion && version <= ours.maxVersion &&
                                        version >= hello.minVersion && version <= hello.maxVersion),
                       "negotiated a version outside a range");
        } else {
            again = encodeAgain(frame);
        }
        // The sizes are compared first, so that memcmp never reads past the end of `again`.
        FUZZ_CHECK(again.size() == consumed && std::memcmp(again.data(), record, consumed) == 0,
                   "accepted record does not encode back to its bytes");
        recordStart += consumed;
    }
}

}  // namespace orbatune::fuzz
