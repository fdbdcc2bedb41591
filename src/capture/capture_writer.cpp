/*
 * Appends the header, event lines and end line through one file handle, and goes back to overwrite
 * padded header values once they are known. Open has to come first, because it records the offsets
 * that the in-place writes use. Finish closes the handle, after which Write, SetRoute and SetChip
 * leave the file alone. Appending and overwriting share one failure flag that stops both.
 */
#include "capture/capture_writer.h"

namespace {

// The offset of the value after "<key> " in the header text.
long ValueOffset(const std::string& header, const std::string& key)
{
    // The newline ties the match to a line's start; the 2 counts it and the space, so "route"
    // matched at 40 has its value at 47. Patch ignores an offset of 0.
    const std::size_t at = header.find("\n" + key + " ");
    return at == std::string::npos ? 0 : static_cast<long>(at + 2 + key.size());
}

}  // namespace

TCaptureWriter::~TCaptureWriter()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool TCaptureWriter::Open(const std::string& path, const TCaptureHeader& header, bool maskSerial)
{
    maskSerial_ = maskSerial;
    // Binary mode keeps offsets in the header string equal to offsets in the file.
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return false;
    }
    TCaptureHeader written = header;
    if (maskSerial_ && !written.chipSerial.empty()) {
        written.chipSerial = CAPTURE_MASKED_SERIAL;
    }
    const std::string text = FormatCaptureHeader(written);
    routeOffset_ = ValueOffset(text, "route");
    descriptionOffset_ = ValueOffset(text, "chip-description");
    serialOffset_ = ValueOffset(text, "chip-serial");
    routeSet_ = written.route != "unknown";
    Put(text);
    return !failed_;
}

void TCaptureWriter::Put(const std::string& text)
{
    if (file_ == nullptr || failed_) {
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        failed_ = true;
    }
}

void TCaptureWriter::Patch(long offset, const std::string& value, std::size_t width)
{
    if (file_ == nullptr || failed_ || offset == 0) {
        return;
    }
    // Exactly `width` bytes go out, "usb" as itself plus four spaces, so nothing after the value
    // moves.
    std::string padded = value.substr(0, width);
    padded.resize(width, ' ');
    // The second seek returns to the end; without it the next event would overwrite the header.
    if (std::fseek(file_, offset, SEEK_SET) != 0 ||
        std::fwrite(padded.data(), 1, padded.size(), file_) != padded.size() ||
        std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0) {
        failed_ = true;
    }
}

void TCaptureWriter::SetRoute(const std::string& route)
{
    if (routeSet_) {
        return;
    }
    routeSet_ = true;
    Patch(routeOffset_, route, CAPTURE_ROUTE_WIDTH);
}

void TCaptureWriter::SetChip(const std::string& description, const std::string& serial)
{
    if (!description.empty()) {
        // Cut whole: a %XX split in two would not read back.
        std::string kept = description;
        std::string text = CaptureText(kept);
        // Raw bytes are dropped and the rest encoded again: 63 letters and a space encode to 66
        // characters, so the space goes and 63 remain.
        while (text.size() > CAPTURE_DESCRIPTION_WIDTH) {
            kept.pop_back();
            text = CaptureText(kept);
        }
        Patch(descriptionOffset_, text, CAPTURE_DESCRIPTION_WIDTH);
    }
    if (!serial.empty()) {
        const std::string shown = maskSerial_ ? CAPTURE_MASKED_SERIAL : CaptureText(serial);
        // An encoded serial number over 16 characters is replaced whole, so no partial number is
        // recorded.
        Patch(serialOffset_, shown.size() <= CAPTURE_SERIAL_WIDTH ? shown : "(too long)",
              CAPTURE_SERIAL_WIDTH);
    }
}

void TCaptureWriter::Write(const TCaptureEvent& event)
{
    Put(FormatCaptureEvent(event));
}

void TCaptureWriter::Finish(const std::string& text)
{
    std::string line = "end";
    if (!text.empty()) {
        std::string oneLine = text;
        for (char& c : oneLine) {
            // A line break here would split the end line in two.
            if (c == '\n' || c == '\r') c = ' ';
        }
        line += ' ' + oneLine;
    }
    Put(line + '\n');
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}
