// korvat-firmware: the desktop window.

#include "gui/unit1.h"

#include <QApplication>
#include <QFont>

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
    return RunApplication();
}
