/*
 * Plays back one script through a single cursor that reads and drains both advance, so steps must
 * be queued in the order they will be consumed. Writes leave the script alone and are recorded in
 * separate lists for single bytes and raw blocks. Reads, writes and drains all log their port in
 * one list.
 */
#include "support/scripted_link.h"

void TScriptedLink::QueueBytes(std::initializer_list<std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        script_.push_back({Kind::BYTE, b});
    }
}

void TScriptedLink::QueueBytes(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes) {
        script_.push_back({Kind::BYTE, b});
    }
}

void TScriptedLink::QueueNoByte(int count)
{
    for (int i = 0; i < count; ++i) {
        script_.push_back({Kind::NO_BYTE, 0});
    }
}

void TScriptedLink::QueueReadFailure()
{
    script_.push_back({Kind::FAILURE, 0});
}

int TScriptedLink::WriteByte(TComHandle port, std::uint8_t value)
{
    ports_.push_back(port);
    // Failed calls count too: with failWritesFrom_ at 2, calls 0 and 1 are recorded and later ones
    // return -1.
    if (writeCalls_++ >= failWritesFrom_) {
        return -1;
    }
    written_.push_back(value);
    return 0;
}

int TScriptedLink::ReadByte(TComHandle port, std::uint8_t* value)
{
    ports_.push_back(port);
    ++readCalls_;
    if (next_ == script_.size()) {
        return 0;
    }
    const Step step = script_[next_++];
    switch (step.kind) {
    case Kind::BYTE:
        *value = step.value;
        return 1;
    case Kind::NO_BYTE:
        return 0;
    case Kind::FAILURE:
        break;
    }
    return -1;
}

int TScriptedLink::DrainUntilQuiet(TComHandle port)
{
    ports_.push_back(port);
    ++drains_;
    int discarded = 0;
    while (next_ < script_.size()) {
        const Step step = script_[next_++];
        if (step.kind == Kind::FAILURE) {
            // Bytes passed before the failure stay consumed but are not added to discarded_.
            return -1;
        }
        if (step.kind == Kind::NO_BYTE) {
            break;
        }
        ++discarded;
    }
    discarded_ += static_cast<std::size_t>(discarded);
    return discarded;
}

long TScriptedLink::WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
{
    ports_.push_back(port);
    rawWrites_.emplace_back(data, data + count);
    return rawResultSet_ ? rawResult_ : static_cast<long>(count);
}
