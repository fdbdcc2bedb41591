/*
 * Ties a capture file to the life of one object: the constructor opens the writer and hands it to
 * the link as its recorder, and the destructor takes it back and writes the outcome.
 * CaptureFromEnvironment builds such an object from the environment variables.
 */
#include "app/session_capture.h"

#include <cstdlib>
#include <ctime>

#include "capture/capture_writer.h"
#include "image/image_digest.h"
#include "link/link_capture.h"

namespace {

// The wall-clock start, ISO 8601 UTC: a label for people, never a time the
// session runs on.
std::string UtcStamp()
{
    const std::time_t now = std::time(nullptr);
    // Stays "unknown" if gmtime fails. The formatted stamp needs 20 characters and its terminator.
    char text[32] = "unknown";
    if (const std::tm* parts = std::gmtime(&now); parts != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", parts);
    }
    return text;
}

}  // namespace

TSessionCapture::TSessionCapture(const TSessionCaptureRequest& request)
    : writer_(std::make_unique<TCaptureWriter>())
{
    TCaptureHeader header;
    header.program = request.program;
    header.arguments = request.arguments;
    header.imageSha256 = request.imageSha256;
    header.started = UtcStamp();
    // The link gets a plain pointer while writer_ keeps ownership, and only once the file is open.
    if (writer_->Open(request.path, header, request.maskSerial)) {
        StartLinkCapture(writer_.get());
    }
}

TSessionCapture::~TSessionCapture()
{
    // The link must let go first: otherwise it could record after the end line, or through a
    // pointer to a destroyed writer.
    if (writer_->IsOpen()) {
        StartLinkCapture(nullptr);
        writer_->Finish(outcome_);
    }
}

// Can turn false during a session, once a write has failed.
bool TSessionCapture::Open() const { return writer_->IsOpen() && !writer_->Failed(); }

bool TSessionCapture::Failed() const { return writer_->Failed(); }

void TSessionCapture::NameChip(const std::string& description, const std::string& serial)
{
    writer_->SetChip(description, serial);
}

std::unique_ptr<TSessionCapture> CaptureFromEnvironment(const std::string& program,
                                                        std::string* problem)
{
    const char* path = std::getenv(CAPTURE_FILE_VARIABLE);
    // Set but empty counts as unset, and *problem is left alone.
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    const char* mask = std::getenv(CAPTURE_MASK_SERIAL_VARIABLE);
    TSessionCaptureRequest request;
    request.path = path;
    request.program = program;
    request.arguments = {"(window)"};
    request.imageSha256 = ImageDigest(false).sha256;
    request.maskSerial = mask != nullptr && *mask != '\0' && std::string(mask) != "0";
    auto capture = std::make_unique<TSessionCapture>(request);
    if (!capture->Open()) {
        *problem = std::string("cannot write the capture file ") + path;
        return nullptr;
    }
    return capture;
}
