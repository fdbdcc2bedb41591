// korvat-firmware: the desktop window.

#include "gui/unit1.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace {
// Where Debian's fonts-wine installs Wine's MS Sans Serif.
constexpr const char* WINE_MS_SANS_SERIF = "/usr/share/wine/fonts/ms_sans_serif.ttf";
}  // namespace

int main(int argc, char* argv[])
{
    // Places and sizes are pixels at 96 dpi: no scaling to the screen.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(FORM1_CAPTION);
    // The layout was drawn for MS Sans Serif's bitmap metrics (8 pt: 11
    // pixels, in a 13-pixel cell). Debian's fonts-wine carries that face as
    // Wine's own copy, outside fontconfig's folders (and a bitmap font, which
    // Debian's fontconfig hides): it is loaded for this program alone.
    QFontDatabase::addApplicationFont(QString::fromLatin1(WINE_MS_SANS_SERIF));
    // Where "MS Sans Serif" is missing, the nearest faces that are commonly
    // installed; Qt's own matching takes over after them.
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"});
    return RunApplication();
}
