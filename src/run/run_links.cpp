#include "run/run_links.h"

#include "protocol/request_name.h"

int TRequestWatch::WriteByte(TComHandle port, std::uint8_t value)
{
    const int result = link_.WriteByte(port, value);
    Watch(true);
    return result;
}

int TRequestWatch::ReadByte(TComHandle port, std::uint8_t* value)
{
    // Written frames may be held until the read (BatchWrites).
    const int result = link_.ReadByte(port, value);
    Watch(true);
    return result;
}

long TRequestWatch::WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
{
    const long result = link_.WriteRaw(port, data, count);
    Watch(false);
    return result;
}

void TRequestWatch::Watch(bool mayRetry)
{
    if (trace_.Counts().framesSent == frames_) {
        return;
    }
    frames_ = trace_.Counts().framesSent;
    const std::vector<std::uint8_t>& payload = trace_.LastFramePayload();
    if (const auto address = RequestAddress(payload)) {
        observer_.RequestAddressed(*address);
    }
    // The enter-bootloader text goes out ten times by design; only a
    // request sent again is a retry.
    if (mayRetry && trace_.LastFrameRepeats() > 1 && !IsEnterBootloaderText(payload)) {
        observer_.RequestRetried(payload, trace_.LastFrameRepeats());
    }
}

TRunLinks::TRunLinks(std::ostream* traceStream, bool batchWrites, const TStopToken& stop,
                     TRunObserver& observer, TScopedHooks& hooks)
    : trace(traceStream, &stop),
      batch(&trace),
      requests(batch, trace, observer),
      link(requests, stop),
      stages(link, observer),
      clock(CurrentClock(), stop),
      scopedClock(clock)
{
    batch.BatchWrites(batchWrites);
    hooks.InstallLink(&link);
    hooks.InstallObserver(&stages);
}
