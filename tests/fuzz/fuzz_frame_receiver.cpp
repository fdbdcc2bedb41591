// Any byte stream as the device's replies: ReceiveFrame, Transact and the
// bootloader commands read it through a byte link that serves the stream,
// reports "no byte" at chosen places, and ends quiet or with a link failure.
//
// Input layout (missing bytes read as 0):
//   [0]    mode: bits 0-1 receive / transact / write command / erase;
//          bit 7: the stream ends with a link failure instead of silence
//   [1-2]  capacity, little-endian, modulo 512 (receive and transact)
//   [3]    attempts, modulo 8
//   [4]    request length, then that many request bytes (transact), or
//          the WriteRequest fields command, length, 3 address bytes,
//          blockSize, unitWidth (write command; the data is `length` zeros
//          and stream bytes)
//   then   gap count (modulo 4) and that many 2-byte gap positions
//   rest   the stream
//
// Oracles: the buffers are allocated to their exact size, so a write past
// them is a sanitizer finding; ReceiveFrame and Transact are compared with a
// model written straight from the receiver's state table; every request frame
// on the wire must be the request, escaped and checksummed.

#include <algorithm>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "link/byte_link.h"
#include "protocol/bootloader_commands.h"
#include "protocol/frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
    std::uint16_t Word()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    Bytes Rest() { return next_ < size_ ? Bytes(data_ + next_, data_ + size_) : Bytes{}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

// The replies as the link serves them: stream bytes, "no byte" once at each
// gap position, and after the end either silence or a failure, forever.
class TReplyStream {
public:
    TReplyStream(Bytes bytes, std::vector<std::size_t> gaps, bool endsInFailure)
        : bytes_(std::move(bytes)), gaps_(std::move(gaps)), endsInFailure_(endsInFailure)
    {
    }
    // 1 with a byte, 0 for no byte, -1 for a failure.
    int Read(std::uint8_t* value)
    {
        ++reads_;
        if (gapsUsed_ < gaps_.size() && gaps_[gapsUsed_] == next_) {
            ++gapsUsed_;
            return 0;
        }
        if (next_ < bytes_.size()) {
            *value = bytes_[next_++];
            return 1;
        }
        return endsInFailure_ ? -1 : 0;
    }
    // The link's drain: what comes before the next "no byte" was still
    // arriving and is discarded. The discarded count, or -1 on a failure.
    int Drain()
    {
        int discarded = 0;
        for (std::uint8_t b = 0;; ++discarded) {
            const int got = Read(&b);
            if (got <= 0) {
                return got < 0 ? -1 : discarded;
            }
        }
    }
    std::size_t Consumed() const { return next_; }
    std::size_t Reads() const { return reads_; }
    std::size_t Size() const { return bytes_.size(); }

private:
    Bytes bytes_;
    std::vector<std::size_t> gaps_;  // sorted stream positions
    bool endsInFailure_;
    std::size_t next_ = 0;
    std::size_t gapsUsed_ = 0;
    std::size_t reads_ = 0;
};

class TFuzzLink : public TByteLink {
public:
    explicit TFuzzLink(TReplyStream stream) : stream_(std::move(stream)) {}
    int WriteByte(TComHandle, std::uint8_t value) override
    {
        written_.push_back(value);
        return 0;
    }
    int ReadByte(TComHandle, std::uint8_t* value) override { return stream_.Read(value); }
    long WriteRaw(TComHandle, const std::uint8_t*, std::size_t count) override
    {
        return static_cast<long>(count);
    }
    int DrainUntilQuiet(TComHandle) override { return stream_.Drain(); }
    const Bytes& Written() const { return written_; }
    const TReplyStream& Stream() const { return stream_; }

private:
    TReplyStream stream_;
    Bytes written_;
};

// The receiver's state table, read literally.
int ModelReceive(TReplyStream& stream, Bytes& out, std::uint16_t capacity)
{
    enum { HUNT_TWO, HUNT_ONE, BODY, ESCAPED } state = HUNT_TWO;
    std::uint8_t sum = 0;
    out.clear();
    for (;;) {
        std::uint8_t b = 0;
        const int got = stream.Read(&b);
        if (got < 0) {
            return ERR_LINK;
        }
        if (got == 0) {
            return ERR_NO_BYTE;
        }
        bool store = false;
        switch (state) {
        case HUNT_TWO:
            state = b == 0x0F ? HUNT_ONE : HUNT_TWO;
            break;
        case HUNT_ONE:
            if (b == 0x0F) {
                state = BODY;
                out.clear();
                sum = 0;
            } else {
                state = HUNT_TWO;
            }
            break;
        case BODY:
            if (b == 0x04) {
                return sum == 0 ? static_cast<int>(out.size()) : ERR_BAD_CHECKSUM;
            }
            if (b == 0x05) {
                state = ESCAPED;
            } else if (b == 0x0F) {
                state = HUNT_ONE;
            } else {
                store = true;
            }
            break;
        case ESCAPED:
            store = true;
            state = BODY;
            break;
        }
        if (store) {
            if (out.size() == capacity) {
                return ERR_FRAME_TOO_LONG;
            }
            out.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
    }
}

Bytes EncodeFrame(const std::uint8_t* payload, std::size_t length)
{
    Bytes frame = {0x0F, 0x0F};
    auto put = [&frame](std::uint8_t b) {
        if (b == 0x04 || b == 0x05 || b == 0x0F) {
            frame.push_back(0x05);
        }
        frame.push_back(b);
    };
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        put(payload[i]);
        sum = static_cast<std::uint8_t>(sum + payload[i]);
    }
    put(static_cast<std::uint8_t>(0x100 - sum));
    frame.push_back(0x04);
    return frame;
}

// The link saw exactly `frames` copies of the request's frame.
void CheckRequestsOnWire(const Bytes& written, const Bytes& request, std::size_t frames)
{
    const Bytes frame = EncodeFrame(request.data(), request.size());
    FUZZ_CHECK(written.size() == frame.size() * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        FUZZ_CHECK(std::equal(frame.begin(), frame.end(), written.begin() + static_cast<std::ptrdiff_t>(i * frame.size())));
    }
}

bool IsTransactCode(int rc)
{
    return rc == ERR_LINK || rc == ERR_FRAME_TOO_LONG || rc == ERR_NO_ATTEMPTS_LEFT;
}

// A copy of `count` bytes in an allocation of exactly that size.
std::unique_ptr<std::uint8_t[]> ExactBuffer(std::size_t count)
{
    return std::make_unique<std::uint8_t[]>(count);
}

int SumOf(const std::uint8_t* data, int count)
{
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    return sum;
}

void FuzzReceive(TFuzzLink& link, TReplyStream model, std::uint16_t capacity)
{
    auto buffer = ExactBuffer(capacity);
    const int rc = ReceiveFrame(0, buffer.get(), capacity);
    FUZZ_CHECK(rc >= ERR_BAD_CHECKSUM && rc <= capacity);
    FUZZ_CHECK(rc != ERR_NO_ATTEMPTS_LEFT);
    if (rc >= 0) {
        FUZZ_CHECK(SumOf(buffer.get(), rc) == 0);
    }
    FUZZ_CHECK(link.Written().empty());
    // The hunt's cap cannot be reached by a stream shorter than it.
    if (model.Size() < static_cast<std::size_t>(MAX_HUNT_BYTES)) {
        Bytes expected;
        FUZZ_CHECK(ModelReceive(model, expected, capacity) == rc);
        FUZZ_CHECK(model.Reads() == link.Stream().Reads());
        if (rc >= 0) {
            FUZZ_CHECK(std::equal(expected.begin(), expected.end(), buffer.get()));
        }
    }
}

void FuzzTransact(TFuzzLink& link, TReplyStream model, const Bytes& request, std::uint16_t capacity,
                  std::uint16_t attempts)
{
    const std::size_t size = std::max<std::size_t>(request.size(), capacity);
    auto buffer = ExactBuffer(size == 0 ? 1 : size);
    std::copy(request.begin(), request.end(), buffer.get());
    const int rc = Transact(0, buffer.get(), static_cast<std::uint16_t>(request.size()), capacity, attempts);
    FUZZ_CHECK(rc <= capacity);
    FUZZ_CHECK(rc >= 0 || IsTransactCode(rc));
    if (rc >= 0) {
        FUZZ_CHECK(SumOf(buffer.get(), rc) == 0);
    }

    // The model: attempts of send + receive, retrying on no byte and bad
    // checksum after draining the line.
    if (model.Size() < static_cast<std::size_t>(MAX_HUNT_BYTES)) {
        Bytes expected;
        int modelRc = ERR_NO_ATTEMPTS_LEFT;
        std::size_t frames = 0;
        for (std::uint16_t left = attempts; left > 0; --left) {
            // A retry starts on a quiet line.
            if (left != attempts && model.Drain() < 0) {
                modelRc = ERR_LINK;
                break;
            }
            ++frames;
            modelRc = ModelReceive(model, expected, capacity);
            if (modelRc != ERR_NO_BYTE && modelRc != ERR_BAD_CHECKSUM) {
                // A success on a retry drains once more: an earlier
                // attempt's reply may still be on its way.
                if (left != attempts && modelRc >= 0) {
                    (void)model.Drain();
                }
                break;
            }
            modelRc = ERR_NO_ATTEMPTS_LEFT;
        }
        FUZZ_CHECK(modelRc == rc);
        FUZZ_CHECK(model.Reads() == link.Stream().Reads());
        CheckRequestsOnWire(link.Written(), request, frames);
        if (rc >= 0) {
            FUZZ_CHECK(std::equal(expected.begin(), expected.end(), buffer.get()));
        }
    } else {
        FUZZ_CHECK(link.Written().size() % EncodeFrame(request.data(), request.size()).size() == 0);
    }
}

void FuzzWriteCommand(TFuzzLink& link, TInput& input, std::uint16_t attempts)
{
    WriteRequest request{};
    request.command = input.Byte();
    request.length = input.Byte();
    request.address = input.Byte();
    request.address |= static_cast<std::uint32_t>(input.Byte()) << 8;
    request.address |= static_cast<std::uint32_t>(input.Byte()) << 16;
    request.blockSize = input.Byte();
    request.unitWidth = input.Byte();
    request.attempts = attempts;
    auto data = ExactBuffer(request.length == 0 ? 1 : request.length);
    for (std::size_t i = 0; i < request.length; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 37);
    }
    const int rc = SendWriteCommand(0, request, data.get());
    FUZZ_CHECK(rc == request.length || (rc < 0 && rc >= ERR_ADDRESS_TOO_WIDE));
    if (rc <= ERR_BAD_COMMAND) {
        FUZZ_CHECK(link.Written().empty());  // a refused request puts nothing on the link
    }
    if (rc >= 0) {
        FUZZ_CHECK(request.length <= MAX_WRITE_LENGTH && request.length % request.blockSize == 0);
        FUZZ_CHECK(request.unitWidth >= 1 && request.unitWidth <= 2 && request.blockSize >= request.unitWidth);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TInput input(data, size);
    const std::uint8_t mode = input.Byte();
    const auto capacity = static_cast<std::uint16_t>(input.Word() % 512);
    const auto attempts = static_cast<std::uint16_t>(input.Byte() % 8);

    Bytes request;
    TInput commandFields = input;  // the write command reads its fields here
    if ((mode & 3) == 1) {
        request.resize(input.Byte());
        for (std::uint8_t& b : request) {
            b = input.Byte();
        }
    } else if ((mode & 3) == 2) {
        for (int i = 0; i < 7; ++i) {
            input.Byte();
        }
    }
    std::vector<std::size_t> gaps(input.Byte() % 4);
    for (std::size_t& gap : gaps) {
        gap = input.Word();
    }
    std::sort(gaps.begin(), gaps.end());
    const TReplyStream stream(input.Rest(), gaps, (mode & 0x80) != 0);

    TFuzzLink link(stream);
    TByteLink* previous = InstallByteLink(&link);
    switch (mode & 3) {
    case 0:
        FuzzReceive(link, stream, capacity);
        break;
    case 1:
        FuzzTransact(link, stream, request, capacity, attempts);
        break;
    case 2:
        FuzzWriteCommand(link, commandFields, attempts);
        break;
    default: {
        const int rc = SendEraseCommand(0, 0x200, 64, static_cast<std::uint8_t>(attempts));
        FUZZ_CHECK(rc >= 0 || IsTransactCode(rc));
        const std::uint8_t erase[] = {CMD_ERASE_PROGRAM, 64, 0x00, 0x02, 0x00};
        const Bytes frame = EncodeFrame(erase, sizeof erase);
        FUZZ_CHECK(link.Written().size() % frame.size() == 0);
        FUZZ_CHECK(link.Written().size() / frame.size() <= attempts);
        break;
    }
    }
    InstallByteLink(previous);
    return 0;
}
