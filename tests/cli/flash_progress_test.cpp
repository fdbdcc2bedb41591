// korvat-flash's progress on standard error against the requests the
// simulated device received.

#include "flash_fixture.h"

#include "app/programming_sequence.h"
#include "protocol/bootloader_commands.h"

#include <string>

namespace {

class FlashProgress : public FlashOnSimulatedUsb {};

// korvat-flash's progress counts the requests the run sends, so it moves with
// the work: the EEPROM pass's thousand-odd steps send sixteen writes and
// must not carry the bar from half to full.
TEST_F(FlashProgress, CountsTheEraseAndWriteRequestsTheDeviceReceives)
{
    const TFlashRun run = Run({"--fast"});
    ASSERT_EQ(run.status, 0) << run.err;
    int sent = 0;
    for (const ksim::RequestRecord& request : Device().Requests()) {
        const std::uint8_t command = request.payload.empty() ? 0 : request.payload[0];
        sent += command == CMD_ERASE_PROGRAM || command == CMD_WRITE_PROGRAM ||
                        command == CMD_WRITE_EEPROM
                    ? 1
                    : 0;
    }
    ASSERT_GT(sent, ERASE_BLOCKS);
    const std::string total = "/" + std::to_string(sent) + " requests";
    EXPECT_NE(run.err.find("progress: 100% (" + std::to_string(sent) + total), std::string::npos)
        << run.err;
    // Every tenth is reported before the EEPROM pass begins: it is a small
    // part of the requests, as of the time.
    const std::size_t eeprom = run.err.find("phase: EEPROM");
    ASSERT_NE(eeprom, std::string::npos);
    EXPECT_NE(run.err.rfind("progress: 90% (", eeprom), std::string::npos) << run.err;
}

}  // namespace
