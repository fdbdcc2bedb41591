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
    if (WindowOps->RunOpenDialog1(&path)) {
        LoadImageFile(path);
    }
}
