#include "link/usb_link.h"

#include "link/byte_link.h"
#include "link/fast_link.h"
#include "platform/clock.h"
#include "platform/last_error.h"

int UsbWriteBytes(CFTDI* ftdi, const std::uint8_t* data, DWORD count)
{
    if (ftdi == nullptr) {
        return USB_WRITE_FAILED;
    }
    DWORD written = 0;
    // A stale last error must not make a failed write look pending.
    ClearLastSystemError();
    // FT_Write takes a writable pointer but only reads the bytes.
    const int status = ftdi->Write(const_cast<std::uint8_t*>(data), count, &written);
    if (status == 0) {
        return USB_LINK_OK;
    }
    return LastSystemError() == ERROR_IO_PENDING ? USB_LINK_OK : USB_WRITE_FAILED;
}

int UsbReadQueued(CFTDI* ftdi, std::uint8_t* buffer, std::int32_t* count)
{
    *count = 0;
    if (ftdi == nullptr) {
        return USB_READ_FAILED;
    }
    DWORD queued = 0;
    if (ftdi->GetQueueStatus(&queued) != 0) {
        queued = 0;
    }
    if (queued == 0) {
        return USB_LINK_OK;
    }
    const DWORD wanted = queued < static_cast<DWORD>(USB_RX_CAPACITY)
                             ? queued
                             : static_cast<DWORD>(USB_RX_CAPACITY);
    DWORD read = 0;
    const int status = ftdi->Read(buffer, wanted, &read);
    // The library must not claim more than it was asked for.
    *count = static_cast<std::int32_t>(read <= wanted ? read : wanted);
    return status != 0 ? USB_READ_FAILED : USB_LINK_OK;
}

void WaitBeforeUsbRefill()
{
    ClockSleep(USB_REFILL_WAIT_MS);
}

// The fast link's refill: the chip's queue is asked every poll interval and
// read at once when bytes wait; after USB_REFILL_WAIT_MS of polls without a
// byte the refill ends empty, as the fixed wait would. Bounded by the number
// of polls, not by reading the clock.
int PollUsbRefill(CFTDI* ftdi)
{
    constexpr std::uint32_t polls = USB_REFILL_WAIT_MS / FAST_POLL_INTERVAL_MS;
    for (std::uint32_t poll = 0;; ++poll) {
        const int status = UsbReadQueued(ftdi, UsbRxBuffer, &UsbRxPending);
        if (UsbRxPending > 0 || status != 0 || poll == polls) {
            return status;
        }
        ClockSleep(FAST_POLL_INTERVAL_MS);
    }
}

int UsbReadByte(CFTDI* ftdi, std::uint8_t* value, int* received)
{
    if (UsbRxPending <= 0) {
        UsbRxPending = 0;
        LinkState.usbRxNext = 0;
        int status = 0;
        if (UseFastLink) {
            status = PollUsbRefill(ftdi);
        } else {
            WaitBeforeUsbRefill();
            status = UsbReadQueued(ftdi, UsbRxBuffer, &UsbRxPending);
        }
        if (UsbRxPending == 0) {
            *received = 0;
            return status;
        }
    }
    *received = 1;
    *value = UsbRxBuffer[LinkState.usbRxNext];
    ++LinkState.usbRxNext;
    --UsbRxPending;
    return USB_LINK_OK;
}

bool DiscardUsbInput(CFTDI* ftdi)
{
    UsbRxPending = 0;
    return ftdi != nullptr && ftdi->Purge(FT_PURGE_RX) == 0;
}

int DrainUsbUntilQuiet(CFTDI* ftdi)
{
    int discarded = UsbRxPending > 0 ? UsbRxPending : 0;
    const std::uint64_t start = NowMicros();
    for (;;) {
        if (ftdi == nullptr || ftdi->Purge(FT_PURGE_RX) != 0) {
            UsbRxPending = 0;
            return LINK_FAILED;
        }
        if (NowMicros() - start >= MAX_DRAIN_MICROS || discarded >= MAX_DRAIN_BYTES) {
            break;
        }
        WaitBeforeUsbRefill();
        DWORD queued = 0;
        // A failed query counts as nothing queued, as in UsbReadQueued.
        if (ftdi->GetQueueStatus(&queued) != 0 || queued == 0) {
            break;
        }
        discarded += static_cast<int>(queued);
    }
    UsbRxPending = 0;
    return discarded;
}
