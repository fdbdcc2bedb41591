// Build tool: writes the window's icon as a PNG for the desktop entry, so
// the installed icon and the window's own are the same picture.

#include <QImage>

#include <cstdio>

#include "gui/korvat_icon.xpm"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvat_icon_png <out.png>\n");
        return 2;
    }
    const QImage icon(korvat_icon_xpm);
    if (icon.isNull() || !icon.save(argv[1], "PNG")) {
        std::fprintf(stderr, "korvat_icon_png: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
