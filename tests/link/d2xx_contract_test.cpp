// The D2XX operations as the program uses them, against this executable's
// stand-in for the chip (d2xx_contract.h): finding the target by description
// or serial number, the chip's set-up, reading what waits in its queue,
// writing, the purge after the open, and the close.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "app/programming_report.h"
#include "app/usb_detection.h"
#include "d2xx_contract.h"
#include "link/byte_link.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "link/usb_link.h"

namespace {

using TChip = TD2xxBench::TChip;

// Pins keep their default of 0x00. Tests that plug in two chips pass different serial numbers,
// since the default is the same for both.
TChip Described(const char* description, const char* serial = "KV000001")
{
    TChip chip;
    chip.description = description;
    chip.serial = serial;
    return chip;
}

// Returns ConnectUsbDevice's status: 0 when the target was opened, 1 when no chip or no matching
// chip was found. LastConnectionOutcome tells those two failures apart.
int Connect()
{
    LoadUsbLibrary();
    const int result = ConnectUsbDevice(Ftdi);
    // Set whatever the result, because the connection is made directly here and not through
    // DetectUsbDevice.
    UsbDetectionDone = true;
    return result;
}

TEST_F(D2xxContract, TheTargetIsOpenedAndSetUp)
{
    // A default chip already carries the target's description, "Nembra", and its pins read 0, so
    // the mask below is the bare 0xC4.
    bench_->Attach({TChip{}});
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::CONNECTED);
    EXPECT_TRUE(UsbDeviceConnected());
    EXPECT_EQ(window_.label3Text, "USB Connected");
    EXPECT_TRUE(window_.button2Visible);
    EXPECT_TRUE(bench_->Opened(0));
    EXPECT_EQ(bench_->Latency(0), 1);
    EXPECT_EQ(bench_->BitMode(0), 0x20);
    EXPECT_EQ(bench_->BitMask(0), 0xC4);
}

TEST_F(D2xxContract, TheTargetSecondOfTwoIsTheOneOpened)
{
    // The other device comes first, so code that simply opened the first chip in the list would
    // fail here.
    bench_->Attach({Described("FT232R USB UART", "A1"), Described("Nembra", "KV000002")});
    ASSERT_EQ(Connect(), 0);
    EXPECT_FALSE(bench_->Opened(0));
    EXPECT_TRUE(bench_->Opened(1));
}

TEST_F(D2xxContract, OpenedBySerialNumberAmongTwoTargets)
{
    bench_->Attach({Described("Nembra", "KV000001"), Described("Nembra", "KV000002")});
    // Called without Connect, and so without LoadUsbLibrary before it. The descriptions are equal,
    // which leaves the serial number as the one thing that can pick the second chip.
    ASSERT_EQ(ConnectUsbDeviceBySerialNumber("KV000002"), 0);
    EXPECT_FALSE(bench_->Opened(0));
    EXPECT_TRUE(bench_->Opened(1));
    EXPECT_EQ(bench_->Latency(1), 1);
}

TEST_F(D2xxContract, NoChipAtAllIsNoDevice)
{
    bench_->Attach({});
    EXPECT_EQ(Connect(), 1);
    // The status of 1 is the same as for a chip that is not the target. The recorded outcome makes
    // the difference.
    EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::NO_FTDI_DEVICE);
    EXPECT_EQ(window_.label3Text, "");
    EXPECT_FALSE(UsbDeviceConnected());
}

// Descriptions are matched whole and case by case.
class D2xxOtherDevices : public D2xxContract, public ::testing::WithParamInterface<const char*> {};

TEST_P(D2xxOtherDevices, AreNotOpened)
{
    bench_->Attach({Described(GetParam())});
    EXPECT_EQ(Connect(), 1);
    EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::NO_TARGET_DEVICE);
    EXPECT_FALSE(bench_->Opened(0));
    EXPECT_EQ(UsbDeviceHandle, nullptr);
}

// One value for each way a comparison can be too loose: ignoring case, accepting a longer name
// that starts with the target's, accepting a shorter one, and a different device altogether.
INSTANTIATE_TEST_SUITE_P(Descriptions, D2xxOtherDevices,
                         ::testing::Values("nembra", "Nembra2", "Nembr", "FT232R USB UART"));

struct TPinsCase {
    std::uint8_t pins;
    int mask;  // 0xC4 OR (pins AND 0x31)
};

// CTest's list names a case by its pins ("pins 0x31 -> mask 0xF5").
void PrintTo(const TPinsCase& c, std::ostream* os)
{
    char text[40];
    std::snprintf(text, sizeof text, "pins 0x%02X -> mask 0x%02X", c.pins, c.mask);
    *os << text;
}

class D2xxBitMask : public D2xxContract, public ::testing::WithParamInterface<TPinsCase> {};

TEST_P(D2xxBitMask, KeepsBitsFiveFourAndZeroOfThePins)
{
    TChip chip;
    chip.pins = GetParam().pins;
    bench_->Attach({chip});
    ASSERT_EQ(Connect(), 0);
    // For pins 0xFF, AND 0x31 leaves 0x31, and OR 0xC4 gives 0xF5. Pins 0x10 keep their one bit
    // and give 0xD4.
    EXPECT_EQ(bench_->BitMask(0), GetParam().mask);
    EXPECT_EQ(bench_->BitMode(0), 0x20);
}

// 0xCE is the complement of 0x31: every pin that must be ignored is set, and the mask still comes
// out as 0xC4.
INSTANTIATE_TEST_SUITE_P(Pins, D2xxBitMask,
                         ::testing::Values(TPinsCase{0x00, 0xC4}, TPinsCase{0xFF, 0xF5},
                                           TPinsCase{0x31, 0xF5}, TPinsCase{0xCE, 0xC4},
                                           TPinsCase{0x10, 0xD4}));

TEST_F(D2xxContract, WhatWaitedBeforeTheOpenIsPurged)
{
    bench_->Attach({TChip{}});
    // Sent before Connect, so the bytes are already queued when the device is opened.
    bench_->SendToHost(0, {0x01, 0x02, 0x03});
    ASSERT_EQ(Connect(), 0);
    // A marker value: still finding 0x55 after the read shows that nothing was stored when no byte
    // came.
    std::uint8_t b = 0x55;
    // The port argument does not matter on the USB path. A port of 0 makes the COM path fail with
    // -1, but here it gives an ordinary "no byte".
    EXPECT_EQ(LinkReadByte(0, &b), 0);
    EXPECT_EQ(b, 0x55);
}

TEST_F(D2xxContract, WaitingBytesAreHandedOutInOrderThenNothing)
{
    bench_->Attach({TChip{}});
    ASSERT_EQ(Connect(), 0);
    bench_->SendToHost(0, {0x0F, 0x0F, 0x04});
    std::uint8_t b = 0;
    for (const std::uint8_t expected : {0x0F, 0x0F, 0x04}) {
        ASSERT_EQ(LinkReadByte(0, &b), 1);
        EXPECT_EQ(b, expected);
    }
    // Time runs on the virtual clock, so the wait can be checked to the microsecond: 150'000 is
    // exactly one wait, and a second one would show.
    const std::uint64_t before = clock_.NowMicros();
    EXPECT_EQ(LinkReadByte(0, &b), 0);
    // The one wait before asking the queue again.
    EXPECT_EQ(clock_.NowMicros() - before, 150'000u);
}

TEST_F(D2xxContract, MoreThanTheBufferHoldsArrivesWholeAndInOrder)
{
    bench_->Attach({TChip{}});
    ASSERT_EQ(Connect(), 0);
    // Six bytes more than one buffer, so the queue has to be fetched at least twice and the seam
    // between two fetches is covered.
    std::vector<std::uint8_t> bytes(USB_RX_CAPACITY + 6);
    // Steps of 7 go through all 256 values before repeating, so a dropped or swapped stretch near
    // the seam changes the data. Index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    bench_->SendToHost(0, bytes);
    std::vector<std::uint8_t> got;
    std::uint8_t b = 0;
    while (got.size() < bytes.size() && LinkReadByte(0, &b) == 1) got.push_back(b);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(LinkReadByte(0, &b), 0);
}

TEST_F(D2xxContract, WrittenBytesReachTheChipInOrder)
{
    bench_->Attach({TChip{}});
    ASSERT_EQ(Connect(), 0);
    // The zero in the middle would cut the data short if it were handled as text anywhere on the
    // way.
    for (const std::uint8_t value : {0xA5, 0x00, 0xFF}) {
        EXPECT_EQ(LinkWriteByte(0, value), 0);
    }
    EXPECT_EQ(bench_->Written(0), (std::vector<std::uint8_t>{0xA5, 0x00, 0xFF}));
}

TEST_F(D2xxContract, ClosingGivesTheChipBackAndItOpensAgain)
{
    bench_->Attach({TChip{}});
    ASSERT_EQ(Connect(), 0);
    // The reset closes the device and clears the handle, while the bench keeps the chip plugged in
    // for the second Connect.
    ResetLinkState();
    EXPECT_EQ(UsbDeviceHandle, nullptr);
    EXPECT_FALSE(bench_->Opened(0));
    ASSERT_EQ(Connect(), 0);
    EXPECT_TRUE(bench_->Opened(0));
}

}  // namespace
