#pragma once
// A session's capture, as the front ends ask for it: korvat-flash's
// --capture FILE, the window's KORVAT_CAPTURE=FILE. While a TSessionCapture
// lives, the device link records every D2XX call and every serial write and
// read into FILE as it happens (link/link_capture.h); when it goes, the
// file ends with its "end" line: the outcome given to SetOutcome, or that
// the program ended without one.
//
// Only one may live at a time (the link has one recorder).

#include <memory>
#include <string>
#include <vector>

class TCaptureWriter;

// The window's way in: the file to capture to, and whether the serial
// number is masked (any non-empty value but "0").
inline constexpr const char* CAPTURE_FILE_VARIABLE = "KORVAT_CAPTURE";
inline constexpr const char* CAPTURE_MASK_SERIAL_VARIABLE = "KORVAT_CAPTURE_MASK_SERIAL";

struct TSessionCaptureRequest {
    std::string path;
    std::string program;      // "korvat-flash 1.3.0 (Korvat Firmware 1V03)"
    std::vector<std::string> arguments;  // what shaped the session (TCaptureHeader)
    std::string imageSha256;
    bool maskSerial = false;
};

class TSessionCapture {
public:
    // Creates the file and starts recording. Open() says whether it worked;
    // a capture that did not open records nothing.
    explicit TSessionCapture(const TSessionCaptureRequest& request);
    ~TSessionCapture();
    TSessionCapture(const TSessionCapture&) = delete;
    TSessionCapture& operator=(const TSessionCapture&) = delete;

    bool Open() const;
    // Whether a line could not be written (the file is then incomplete).
    bool Failed() const;
    // The "end" line's text, written when the capture goes.
    void SetOutcome(const std::string& text) { outcome_ = text; }
    // Names the chip in the header where the link could not learn it (a
    // serial port's udev description).
    void NameChip(const std::string& description, const std::string& serial);

private:
    std::unique_ptr<TCaptureWriter> writer_;
    std::string outcome_ = "the program ended before the session's outcome";
};

// The window's capture: when KORVAT_CAPTURE names a file, a capture of the
// embedded image's session to it; nullptr when the variable is unset. A
// file that cannot be created is said in *problem (and nullptr returned).
// Its arguments are "(window)".
std::unique_ptr<TSessionCapture> CaptureFromEnvironment(const std::string& program,
                                                        std::string* problem);
