// The udev search against a faked sysfs and udev database (umockdev): which
// ttys are FTDI ones, which of them is the target, what is reported of each,
// and devices plugged in and out between two searches.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/usb_connection.h"
#include "platform/serial_device_finder.h"
#include "udev_testbed.h"

namespace {

// Lays out USB serial adapters and plain ttys in a fake udev tree, then compares what two searches
// return: the FTDI ttys, and the narrower set whose description also names the target. The tests
// build a TUdevTestbed first, add devices to it, and only then call Found or Listed, which read
// the tree as it stands at that moment. The parameterised cases check both searches on one tree,
// and the last test changes the tree between searches. Nodes are sorted before comparing, so the
// order in which a search reports them does not matter.
std::vector<std::string> SortedNodes(const std::vector<TSerialDeviceInfo>& devices)
{
    std::vector<std::string> nodes;
    for (const TSerialDeviceInfo& d : devices) nodes.push_back(d.deviceNode);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// The success check is separate from the list, so an expected empty result cannot be mistaken for
// a search that failed. A failure is recorded but the test goes on with whatever was filled in.
std::vector<TSerialDeviceInfo> Found()
{
    std::vector<TSerialDeviceInfo> devices;
    EXPECT_TRUE(FindKorvatSerialDevices(&devices));
    return devices;
}

std::vector<TSerialDeviceInfo> Listed()
{
    std::vector<TSerialDeviceInfo> devices;
    EXPECT_TRUE(ListFtdiSerialDevices(&devices));
    return devices;
}

TEST(SerialDeviceFinder, SearchIsAvailableWhereUdevIs)
{
    EXPECT_TRUE(SerialDeviceSearchAvailable());
}

// The platform layer cannot see the link's constant; both routes must still
// look for the same device.
TEST(SerialDeviceFinder, LooksForTheDescriptionUsbDetectionLooksFor)
{
    EXPECT_STREQ(SERIAL_DEVICE_DESCRIPTION, USB_DEVICE_DESCRIPTION);
}

TEST(SerialDeviceFinder, ReportsNodeDescriptionSerialIdsAndSysPathOfTheTarget)
{
    TUdevTestbed bed;
    // Add returns the path of the tty, not of the USB device above it, so that is the path sysPath
    // must match below.
    const std::string sysPath = bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV000123", "ttyUSB0"});
    const std::vector<TSerialDeviceInfo> found = Found();
    // Ends the test here on a wrong count, since found[0] on an empty list would be undefined.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].deviceNode, "/dev/ttyUSB0");
    EXPECT_EQ(found[0].description, "Nembra");
    EXPECT_EQ(found[0].serialNumber, "KV000123");
    EXPECT_EQ(found[0].vendorId, 0x0403);
    EXPECT_EQ(found[0].productId, 0x6001);
    EXPECT_EQ(found[0].sysPath, sysPath);
}

TEST(SerialDeviceFinder, ListShowsEveryFtdiTtyWithItsDescriptionEvenWithoutStrings)
{
    TUdevTestbed bed;
    bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"});
    bed.Add({"1-2", 0x0403, 0x6015, "FT231X USB UART", nullptr, "ttyUSB1"});
    // Null strings leave the attributes out of sysfs altogether; the tty must still be listed,
    // with an empty description.
    bed.Add({"1-3", 0x0403, 0x6001, nullptr, nullptr, "ttyUSB2"});
    bed.Add({"1-4", 0x067B, 0x2303, "USB-Serial Controller", nullptr, "ttyUSB3"});
    bed.AddPlainTty("ttyS0");
    std::vector<TSerialDeviceInfo> listed = Listed();
    // Whole records are sorted by node, so indexes 0, 1 and 2 below stand for ttyUSB0, ttyUSB1 and
    // ttyUSB2. Of the five ttys added, ttyUSB3 has another vendor id and ttyS0 has no USB device
    // above it, which leaves three.
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return a.deviceNode < b.deviceNode; });
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].description, "Nembra");
    EXPECT_EQ(listed[1].description, "FT231X USB UART");
    EXPECT_EQ(listed[1].productId, 0x6015);
    EXPECT_EQ(listed[1].serialNumber, "");
    EXPECT_EQ(listed[2].deviceNode, "/dev/ttyUSB2");
    EXPECT_EQ(listed[2].description, "");
}

struct SearchCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits.
    const char* name;
    std::vector<TUsbSerialAdapter> adapters;
    std::vector<std::string> plainTtys;
    // Compared element by element with sorted nodes, so entries here and in listed must be written
    // in ascending order and with the /dev/ prefix that the adapters' tty names lack.
    std::vector<std::string> found;   // FindKorvatSerialDevices, sorted
    std::vector<std::string> listed;  // ListFtdiSerialDevices, sorted
};

class SerialDeviceSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SerialDeviceSearch, FindsTheTargetsAmongTheTtys)
{
    TUdevTestbed bed;
    for (const TUsbSerialAdapter& a : GetParam().adapters) bed.Add(a);
    for (const std::string& tty : GetParam().plainTtys) bed.AddPlainTty(tty);
    EXPECT_EQ(SortedNodes(Found()), GetParam().found);
    EXPECT_EQ(SortedNodes(Listed()), GetParam().listed);
}

// In the first case ttyUSB0 is in both results, ttyUSB1 is only listed because its description
// differs, and ttyUSB2 and ttyS0 are in neither.
const SearchCase SEARCH_CASES[] = {
    {"TargetBesideOtherFtdiAndNonFtdiTtys",
     {{"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"},
      {"1-2", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB1"},
      {"1-3", 0x067B, 0x2303, "USB-Serial Controller", nullptr, "ttyUSB2"}},
     {"ttyS0"},
     {"/dev/ttyUSB0"},
     {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
    {"NoTtysAtAll", {}, {}, {}, {}},
    {"NoCandidate",
     {{"1-2", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB1"}},
     {"ttyS0", "ttyS1"},
     {},
     {"/dev/ttyUSB1"}},
    // The description alone does not make the target: the chip must be FTDI's.
    {"NembraOnAnotherVendorsChipIsNotTheTarget",
     {{"1-3", 0x067B, 0x2303, "Nembra", "P1", "ttyUSB2"}},
     {},
     {},
     {}},
    {"TwoCandidates",
     {{"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"},
      {"1-2", 0x0403, 0x6001, "Nembra", "KV2", "ttyUSB1"}},
     {"ttyS0"},
     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
     {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
    {"DescriptionMustMatchInCaseAndLength",
     {{"1-1", 0x0403, 0x6001, "nembra", nullptr, "ttyUSB0"},
      {"1-2", 0x0403, 0x6001, "Nembra2", nullptr, "ttyUSB1"},
      {"1-3", 0x0403, 0x6001, "Nembr", nullptr, "ttyUSB2"}},
     {},
     {},
     {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SerialDeviceSearch, ::testing::ValuesIn(SEARCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialDeviceHotPlug, DeviceRemovedIsGoneAndDevicePluggedInIsThereAtTheNextSearch)
{
    TUdevTestbed bed;
    // The tty's path is kept because Unplug works upwards from it: it removes the tty, then drops
    // the last two path parts to reach the USB device.
    const std::string first = bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"});
    bed.Add({"1-2", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB1"});
    EXPECT_EQ(SortedNodes(Found()), std::vector<std::string>{"/dev/ttyUSB0"});

    // Unplugging takes the USB device and everything below it.
    bed.Unplug(first);
    EXPECT_TRUE(Found().empty());
    // The other adapter must survive, which shows that the empty result above comes from the
    // unplugging and not from an empty tree.
    EXPECT_EQ(SortedNodes(Listed()), std::vector<std::string>{"/dev/ttyUSB1"});

    // Same description and serial number, but a new USB place and tty name: the search must report
    // the new node, not the earlier ttyUSB0.
    bed.Add({"1-3", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB2"});
    EXPECT_EQ(SortedNodes(Found()), std::vector<std::string>{"/dev/ttyUSB2"});
}

}  // namespace
