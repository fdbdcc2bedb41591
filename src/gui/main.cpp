// korvat-firmware: the desktop window.

#include "app/session_capture.h"
#include "gui/unit1.h"

#include <QApplication>
#include <QFont>

#include <string>

int main(int argc, char* argv[])
{
    // Places and sizes are pixels at 96 dpi: no scaling to the screen.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(FORM1_CAPTION);
    LoadWindowFonts();
    // Where "MS Sans Serif" is missing, the nearest faces that are commonly
    // installed; Qt's own matching takes over after them.
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"});
    // KORVAT_CAPTURE=FILE records the window's session for a report
    // (docs/real-device.md); the file ends when the window does.
    std::string problem;
    const auto capture =
        CaptureFromEnvironment(std::string("korvat-firmware ") + KORVAT_VERSION + " (Korvat Firmware 1V03)", &problem);
    if (!problem.empty()) {
        qWarning("korvat-firmware: %s", problem.c_str());
    }
    return RunApplication();
}
