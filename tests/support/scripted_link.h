#pragma once
// A byte link for tests: records every byte written (and every raw write)
// and serves scripted reads. Once the script has run out every read answers
// "no byte", as a quiet line does. Install it with TScopedByteLink.
//
// A drain reads on through the script as the line would bring it: the bytes
// up to the next scripted "no byte" are what was still arriving and are
// discarded; that "no byte" is the quiet that ends the drain (the end of the
// script is quiet too). A scripted read failure fails the drain.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "link/byte_link.h"

class TScriptedLink : public TByteLink {
public:
    // Reads, served in the order they were queued.
    void QueueBytes(std::initializer_list<std::uint8_t> bytes);
    void QueueBytes(const std::vector<std::uint8_t>& bytes);
    void QueueNoByte(int count = 1);
    void QueueReadFailure();
    // The write of byte number `index` (0-based, counting WriteByte calls)
    // fails, and so does every later one.
    void FailWritesFrom(std::size_t index) { failWritesFrom_ = index; }
    // What the next raw writes report (default: the count they were given).
    void SetRawResult(long result) { rawResult_ = result; rawResultSet_ = true; }

    const std::vector<std::uint8_t>& Written() const { return written_; }
    const std::vector<std::vector<std::uint8_t>>& RawWrites() const { return rawWrites_; }
    const std::vector<TComHandle>& PortsSeen() const { return ports_; }
    std::size_t ReadCalls() const { return readCalls_; }
    std::size_t ScriptLeft() const { return script_.size() - next_; }

    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    int DrainUntilQuiet(TComHandle port) override;

    // Drains so far, and the bytes they discarded.
    std::size_t Drains() const { return drains_; }
    std::size_t Discarded() const { return discarded_; }

private:
    enum class Kind { BYTE, NO_BYTE, FAILURE };
    struct Step {
        Kind kind;
        std::uint8_t value;
    };
    std::vector<Step> script_;
    std::size_t next_ = 0;
    std::size_t readCalls_ = 0;
    std::size_t drains_ = 0;
    std::size_t discarded_ = 0;
    std::size_t failWritesFrom_ = SIZE_MAX;
    std::size_t writeCalls_ = 0;
    long rawResult_ = 0;
    bool rawResultSet_ = false;
    std::vector<std::uint8_t> written_;
    std::vector<std::vector<std::uint8_t>> rawWrites_;
    std::vector<TComHandle> ports_;
};

// Installs a link for one scope and restores the one before.
class TScopedByteLink {
public:
    explicit TScopedByteLink(TByteLink& link) : previous_(InstallByteLink(&link)) {}
    ~TScopedByteLink() { InstallByteLink(previous_); }
    TScopedByteLink(const TScopedByteLink&) = delete;
    TScopedByteLink& operator=(const TScopedByteLink&) = delete;

private:
    TByteLink* previous_;
};
