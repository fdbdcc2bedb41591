// The window's capture: KORVAT_CAPTURE names the file, and the capture ends
// with its "end" line when the window's session does; every line is on disk
// as soon as it is recorded, so a crash keeps it.
#include "app/session_capture.h"
#include "capture/capture_format.h"
#include "capture/capture_writer.h"

#include "support/file_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// Sets an environment variable for one test and puts the old value back.
class TScopedVariable {
public:
    TScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name); old != nullptr) old_ = old;
        Set(value);
    }
    ~TScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    void Set(const char* value)
    {
#if defined(_WIN32)
        _putenv_s(name_.c_str(), value == nullptr ? "" : value);
#else
        value == nullptr ? unsetenv(name_.c_str()) : setenv(name_.c_str(), value, 1);
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

TEST(SessionCapture, TheWindowCapturesToTheFileItsVariableNames)
{
    TTempDir dir;
    const std::string path = dir.File("window.capture");
    TScopedVariable file(CAPTURE_FILE_VARIABLE, path.c_str());
    TScopedVariable mask(CAPTURE_MASK_SERIAL_VARIABLE, "1");
    std::string problem;
    {
        auto capture = CaptureFromEnvironment("korvat-firmware 1.3.0", &problem);
        ASSERT_NE(capture, nullptr) << problem;
        capture->NameChip("Nembra", "KV000123");
        capture->SetOutcome("Programming Succesfull");
    }
    TCapture read;
    std::string error;
    ASSERT_TRUE(ReadCaptureFile(path, &read, &error)) << error;
    EXPECT_EQ(read.header.program, "korvat-firmware 1.3.0");
    EXPECT_EQ(read.header.arguments, (std::vector<std::string>{"(window)"}));
    EXPECT_EQ(read.header.imageSha256.size(), 64u);
    EXPECT_EQ(read.header.chipSerial, CAPTURE_MASKED_SERIAL);
    EXPECT_EQ(read.endText, "Programming Succesfull");
}

TEST(SessionCapture, NoVariableNoCaptureAndAnUnwritableFileIsSaid)
{
    TTempDir dir;
    std::string problem;
    {
        TScopedVariable none(CAPTURE_FILE_VARIABLE, nullptr);
        EXPECT_EQ(CaptureFromEnvironment("korvat-firmware", &problem), nullptr);
        EXPECT_TRUE(problem.empty());
    }
    const std::string nowhere = dir.File("no-such-folder/window.capture");
    TScopedVariable bad(CAPTURE_FILE_VARIABLE, nowhere.c_str());
    EXPECT_EQ(CaptureFromEnvironment("korvat-firmware", &problem), nullptr);
    EXPECT_EQ(problem, "cannot write the capture file " + nowhere);
}

TEST(SessionCapture, EveryLineIsOnDiskBeforeTheCaptureEnds)
{
    TTempDir dir;
    const std::string path = dir.File("crash.capture");
    TCaptureWriter writer;
    ASSERT_TRUE(writer.Open(path, TCaptureHeader{}, false));
    TCaptureEvent event;
    event.micros = 5;
    event.name = "FT_Purge";
    event.inputs = {{"mask", "1"}};
    writer.Write(event);
    writer.SetRoute("usb");
    // What a crash at this point leaves: the header with its route, and the
    // event, without the "end" line the reader asks for.
    const std::string left = FileText(path);
    EXPECT_NE(left.find("route usb"), std::string::npos);
    EXPECT_NE(left.find("0.000005 FT_Purge mask=1 -> 0\n"), std::string::npos);
    TCapture read;
    std::string error;
    EXPECT_FALSE(ParseCapture(left, &read, &error));
    EXPECT_EQ(error, "line 10: the capture has no \"end\" line: the session was cut short");
}

}  // namespace
