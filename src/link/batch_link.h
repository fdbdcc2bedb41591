#pragma once
// The batching link: the device link (DeviceLinkWriteByte and friends) with
// the bytes of a frame handed over in one write instead of one each, the
// same bytes in the same order. Installed as the byte link (InstallByteLink)
// by a front end whose device is on a serial port, where every byte written
// alone is one system call. Batching is for the COM path only: the held
// bytes go out through the port's write, and the USB link takes one byte.
//
// With batching on (BatchWrites, with or without read-ahead):
// - written bytes are held until the next read, raw write or drain, or
//   FlushWrites (or MAX_HELD_BYTES of them), and then go in one write; a
//   failing write shows as that call's failure (LINK_FAILED);
// - with read-ahead, a read takes as many bytes as are waiting in one call
//   and hands them out one at a time; a drain discards those with the rest
//   and counts them; a reply is expected to be as long as the one before:
//   the port waits out its line time instead of waking the process for each
//   byte. Bytes read ahead live in this link, so a link installed for part
//   of a dialogue only should batch without it.
// With it off, every call goes straight to the device link.
//
// A watcher, when given, is told what crossed the device link as it crossed
// (TLinkWatcher below). Results are the byte link's (link/byte_link.h).

#include "link/byte_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What crossed the device link, told as it happens to whoever watches it
// (korvat-flash's trace and its counts). A watcher only looks: it cannot
// change a byte or a result. The calls come in the order the bytes crossed.
class TLinkWatcher {
public:
    virtual ~TLinkWatcher() = default;
    // The host speaks again: what came in before is complete. Batched, this
    // comes when a byte is held; unbatched, after the byte was handed over
    // and before Sent or WriteFailed.
    virtual void HostSpeaks() = 0;
    // The device link took these bytes, in this order.
    virtual void Sent(const std::uint8_t* data, std::size_t count) = 0;
    // The device link refused a write (after Sent for what it took).
    virtual void WriteFailed() = 0;
    // A read's result as the protocol gets it: LINK_BYTE_STORED with `value`,
    // LINK_NO_BYTE or LINK_FAILED (then `value` is 0).
    virtual void Received(int result, std::uint8_t value) = 0;
    // The raw write of `count` bytes from `data` ended with `result` (the
    // count the port accepted, or LINK_FAILED).
    virtual void RawWritten(const std::uint8_t* data, std::size_t count, long result) = 0;
    // A drain is about to begin; Drained follows with its result (the bytes
    // discarded, or LINK_FAILED).
    virtual void Draining() = 0;
    virtual void Drained(int result) = 0;
};

class TBatchLink final : public TByteLink {
public:
    // `watcher` may be null; it must outlive the link.
    explicit TBatchLink(TLinkWatcher* watcher = nullptr) : watcher_(watcher) {}

    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    int DrainUntilQuiet(TComHandle port) override;

    // Turns batching on (off at first), with or without read-ahead; only
    // while UseUsbLink is 0. Turned off only with nothing held (FlushWrites).
    void BatchWrites(bool on, bool readAhead = true)
    {
        batchWrites_ = on;
        readAhead_ = on && readAhead;
    }
    // Hands the held bytes to the device link in one write. Returns
    // LINK_BYTE_SENT (also when nothing was held), or LINK_FAILED when the
    // link did not take them all (the watcher is told what it took).
    int FlushWrites();

    static constexpr std::size_t MAX_HELD_BYTES = 256;

private:
    TLinkWatcher* watcher_;
    bool batchWrites_ = false;
    bool readAhead_ = false;
    std::vector<std::uint8_t> held_;
    TComHandle heldPort_ = 0;
    std::uint8_t arrived_[64] = {};
    int arrivedCount_ = 0;
    int arrivedNext_ = 0;
    std::size_t replyBytes_ = 0;      // handed out since the last request went
    std::size_t lastReplyBytes_ = 0;  // what the request before that got
};
