#include "app/window_events.h"

#include <cstdio>
#include <string>

#include "app/serial_route.h"
#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "image/embedded_image.h"
#include "image/image_file.h"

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

void AddImageFileFromDialog()
{
    std::string path;
    if (!WindowOps->RunOpenDialog1(&path)) {
        return;
    }
    if (const TDone loaded = TryLoadImageFile(path); !loaded) {
        // The window shows nothing of a load; a user who started it from a
        // terminal learns there why the file was not taken.
        const TProblem& problem = loaded.Problem();
        std::fprintf(stderr, "%s%s:", WINDOW_NOTICE_PREFIX, path.c_str());
        if (problem.line > 0) {
            std::fprintf(stderr, "%d:", static_cast<int>(problem.line));
        }
        std::fprintf(stderr, " %s\n", problem.Text().c_str());
    }
}
