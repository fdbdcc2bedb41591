#include "app/window_events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/serial_route.h"
#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "image/embedded_image.h"
#include "image/hex_file_read.h"
#include "image/image_file.h"
#include "image/signed_image.h"

void LoadImageAndUsbLibrary()
{
    LoadEmbeddedImage(WindowOps->Memo1Lines());
    LoadUsbLibrary();
}

void DetectionTick()
{
    // Through D2XX where its library loads, else through the serial route
    // where the platform can search for the device.
    DetectDevice();
    std::string notice;
    if (TakeSerialRouteNotice(&notice)) {
        std::fprintf(stderr, "%s%s", WINDOW_NOTICE_PREFIX, notice.c_str());
    }
}

namespace {

// What the window says of a file it did not take, for a user who started it
// from a terminal: "PATH:[LINE:] reason".
void SayFileNotTaken(const std::string& path, const TProblem& problem)
{
    std::fprintf(stderr, "%s%s:", WINDOW_NOTICE_PREFIX, path.c_str());
    if (problem.line > 0) {
        std::fprintf(stderr, "%d:", static_cast<int>(problem.line));
    }
    std::fprintf(stderr, " %s\n", problem.Text().c_str());
}

// The file read whole (within the HEX file's bounds) and taken only when
// its signature checks against `keys`; then loaded from those same bytes.
TDone LoadSignedImageFile(const std::string& path, const std::vector<TMinisignKey>& keys)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return TProblem("cannot open: " + std::string(std::strerror(errno)));
    }
    TResult<std::string> bytes = ReadHexFileBytes(file);
    std::fclose(file);
    if (!bytes) {
        return bytes.Problem();
    }
    if (const TResult<TImageRelease> checked =
            CheckImageSignature(bytes.Value(), DefaultSignaturePath(path), keys);
        !checked) {
        return checked.Problem();
    }
    return LoadImageBytes(bytes.Value());
}

}  // namespace

void AddImageFileFromDialog()
{
    AddImageFileFromDialog({});
}

void AddImageFileFromDialog(const std::vector<std::string>& trustedKeys)
{
    std::string path;
    if (!WindowOps->RunOpenDialog1(&path)) {
        return;
    }
    // The window shows nothing of a load; a user who started it from a
    // terminal learns there why the file was not taken.
    const TResult<std::vector<TMinisignKey>> keys = TrustedKeys(trustedKeys);
    if (!keys) {
        SayFileNotTaken(path, keys.Problem());
        return;
    }
    const TDone loaded =
        keys.Value().empty() ? TryLoadImageFile(path) : LoadSignedImageFile(path, keys.Value());
    if (!loaded) {
        SayFileNotTaken(path, loaded.Problem());
    }
}
