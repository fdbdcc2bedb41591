#pragma once
// Shared by the sequence tests: a fake window installed as WindowOps, the
// virtual clock (so the 3 s and 12 s of pauses cost nothing), a scripted
// device on the byte-link seam, and helpers to fill the image table.

#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "app/window_operations.h"
#include "image/image_table.h"
#include "platform/clock.h"
#include "scripted_device.h"
#include "support/fresh_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

struct TEntry {
    std::uint32_t address;
    std::uint16_t value;
};

// `count` entries from `address` on, values from `first` rising by 1.
inline std::vector<TEntry> Span(std::uint32_t address, int count, int first = 0x10)
{
    std::vector<TEntry> out;
    for (int k = 0; k < count; ++k) {
        out.push_back({address + static_cast<std::uint32_t>(k),
                       static_cast<std::uint16_t>((first + k) & 0xFF)});
    }
    return out;
}

inline std::vector<TEntry> Join(std::initializer_list<std::vector<TEntry>> parts)
{
    std::vector<TEntry> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The 8-byte block a run of `bytes` goes out with.
inline TBytes Block(TBytes bytes)
{
    bytes.resize(8, 0xFF);
    return bytes;
}

class TSequenceFixture : public FreshProcessTest {
protected:
    TSequenceFixture() : scopedClock_(clock)
    {
        hooks_.InstallWindow(&window);
        hooks_.InstallLink(&link);
    }

    void SetTable(const std::vector<TEntry>& entries)
    {
        ASSERT_LE(entries.size(), static_cast<std::size_t>(MAX_IMAGE_ENTRIES));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ImageTable[i] = ImageEntry{entries[i].address, entries[i].value, static_cast<std::int32_t>(i + 1)};
        }
        imageCount = static_cast<std::int32_t>(entries.size());
    }

    // The writes with command `command`, in order.
    std::vector<TBytes> Writes(std::uint8_t command) const
    {
        std::vector<TBytes> out;
        for (const TBytes& r : link.BootloaderRequests()) {
            if (!r.empty() && r[0] == command) {
                out.push_back(r);
            }
        }
        return out;
    }

    TWindowState window;
    TVirtualClock clock;
    TScriptedDevice link;

private:
    TScopedClock scopedClock_;
};
