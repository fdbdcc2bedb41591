# The Windows programs' and installer's pictures, made at build time with
# ImageMagick from the window's icon (src/gui/korvat_icon.xpm, 32 x 32 pixel
# art), for both programs' icon resources and the installer's pages:
#   KORVAT_ICON                  16, 32, 48 and 256 px, 32-bit colour with
#                                alpha (the 256 px one PNG-compressed, as
#                                Windows takes it); the pixel art is scaled
#                                by whole boxes where it can be, so it stays
#                                sharp
#   KORVAT_INSTALLER_HEADER_BMP  the pages' header picture, 150 x 57
#   KORVAT_INSTALLER_WIZARD_BMP  the welcome and finish pages', 164 x 314
# Included from cmake/KorvatWindows.cmake, so every folder sees the names.
find_program(KORVAT_IMAGEMAGICK_CONVERT NAMES convert-im6.q16 convert REQUIRED)
set(korvat_art_source ${PROJECT_SOURCE_DIR}/src/gui/korvat_icon.xpm)
set(korvat_art_dir ${PROJECT_BINARY_DIR}/art)
set(KORVAT_ICON ${korvat_art_dir}/korvat-firmware.ico)
set(KORVAT_INSTALLER_HEADER_BMP ${korvat_art_dir}/installer-header.bmp)
set(KORVAT_INSTALLER_WIZARD_BMP ${korvat_art_dir}/installer-wizard.bmp)
# BMP3 with no alpha: the plain 24-bit bitmap every Windows draws.
add_custom_command(
  OUTPUT ${KORVAT_ICON} ${KORVAT_INSTALLER_HEADER_BMP} ${KORVAT_INSTALLER_WIZARD_BMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${korvat_art_dir}
  COMMAND ${KORVAT_IMAGEMAGICK_CONVERT} ${korvat_art_source}
          ( -clone 0 -scale 16x16 ) ( -clone 0 ) ( -clone 0 -scale 48x48 )
          ( -clone 0 -scale 256x256 ) -delete 0 -type TrueColorAlpha ${KORVAT_ICON}
  COMMAND ${KORVAT_IMAGEMAGICK_CONVERT} -size 150x57 xc:white
          ( ${korvat_art_source} -scale 48x48 ) -gravity center -composite
          -alpha off -type TrueColor BMP3:${KORVAT_INSTALLER_HEADER_BMP}
  COMMAND ${KORVAT_IMAGEMAGICK_CONVERT} -size 164x314 gradient:#1e5aa8-#0b2a5b
          ( ${korvat_art_source} -scale 128x128 ) -gravity north -geometry +0+56 -composite
          -alpha off -type TrueColor BMP3:${KORVAT_INSTALLER_WIZARD_BMP}
  DEPENDS ${korvat_art_source}
  COMMENT "Making the Windows icon and the installer's pictures"
  VERBATIM)
add_custom_target(korvat_windows_art ALL
  DEPENDS ${KORVAT_ICON} ${KORVAT_INSTALLER_HEADER_BMP} ${KORVAT_INSTALLER_WIZARD_BMP})
