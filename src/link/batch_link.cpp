/*
 * Holds a request's bytes until something else needs the line, sends them in one write, and hands
 * out the reply from a read-ahead buffer. Reads, raw writes and drains flush first, which keeps
 * the bytes in order on the wire and the watcher's calls in step with them. Writing and reading
 * share the reply counters: the length of the last reply tells the next read how much to expect.
 */
#include "link/batch_link.h"

#include <algorithm>

int TBatchLink::FlushWrites()
{
    if (held_.empty()) {
        return LINK_BYTE_SENT;
    }
    // A flush with no reply since the one before, such as the second part of a long run, keeps the
    // last known length.
    if (replyBytes_ > 0) {
        lastReplyBytes_ = replyBytes_;
        replyBytes_ = 0;
    }
    const long result = DeviceLinkWriteRaw(heldPort_, held_.data(), held_.size());
    const std::size_t taken =
        result < 0 ? 0 : std::min(static_cast<std::size_t>(result), held_.size());
    const bool complete = taken == held_.size();
    if (watcher_ != nullptr) {
        watcher_->Sent(held_.data(), taken);
    }
    // Emptied even after a short write: the rest is not sent again by a later flush, and the
    // failure is reported once.
    held_.clear();
    if (!complete) {
        if (watcher_ != nullptr) {
            watcher_->WriteFailed();
        }
        return LINK_FAILED;
    }
    return LINK_BYTE_SENT;
}

int TBatchLink::WriteByte(TComHandle port, std::uint8_t value)
{
    if (batchWrites_) {
        if (watcher_ != nullptr) {
            watcher_->HostSpeaks();
        }
        held_.push_back(value);
        heldPort_ = port;
        // A frame is far shorter; a longer run of writes goes on in parts.
        return held_.size() >= MAX_HELD_BYTES ? FlushWrites() : LINK_BYTE_SENT;
    }
    const int result = DeviceLinkWriteByte(port, value);
    if (watcher_ != nullptr) {
        watcher_->HostSpeaks();
        if (result < 0) {
            watcher_->WriteFailed();
        } else {
            watcher_->Sent(&value, 1);
        }
    }
    return result;
}

int TBatchLink::ReadByte(TComHandle port, std::uint8_t* value)
{
    if (FlushWrites() < 0) {
        return LINK_FAILED;
    }
    int result = LINK_NO_BYTE;
    if (!readAhead_) {
        result = DeviceLinkReadByte(port, value);
    } else {
        if (arrivedNext_ == arrivedCount_) {
            arrivedNext_ = 0;
            // After a reply of 6 bytes with 2 of the next handed out, 4 are expected; past the old
            // length, 1.
            const std::size_t expected =
                lastReplyBytes_ > replyBytes_ ? lastReplyBytes_ - replyBytes_ : 1;
            arrivedCount_ = DeviceLinkReadSome(port, arrived_, sizeof arrived_, expected);
        }
        if (arrivedCount_ > 0) {
            *value = arrived_[arrivedNext_++];
            ++replyBytes_;
            result = LINK_BYTE_STORED;
        } else {
            result = arrivedCount_ < 0 ? LINK_FAILED : LINK_NO_BYTE;
            // Back to 0, equal to arrivedNext_, so that the next read asks the port again.
            arrivedCount_ = 0;
        }
    }
    if (watcher_ != nullptr) {
        watcher_->Received(result, result == LINK_BYTE_STORED ? *value : 0);
    }
    return result;
}

long TBatchLink::WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
{
    if (FlushWrites() < 0) {
        return LINK_FAILED;
    }
    const long result = DeviceLinkWriteRaw(port, data, count);
    if (watcher_ != nullptr) {
        watcher_->RawWritten(data, count, result);
    }
    return result;
}

int TBatchLink::DrainUntilQuiet(TComHandle port)
{
    if (FlushWrites() < 0) {
        return LINK_FAILED;
    }
    if (watcher_ != nullptr) {
        watcher_->Draining();
    }
    // Bytes taken from the port but not handed out are discarded with the rest.
    const int held = arrivedCount_ - arrivedNext_;
    arrivedCount_ = 0;
    arrivedNext_ = 0;
    int result = DeviceLinkDrainUntilQuiet(port);
    // With 5 bytes read ahead and 3 handed out, 2 are added; a failure code stays unchanged.
    if (result >= 0) {
        result += held;
    }
    if (watcher_ != nullptr) {
        watcher_->Drained(result);
    }
    return result;
}
