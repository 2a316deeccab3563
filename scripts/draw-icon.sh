#!/usr/bin/env bash
# Draws the program's icon, an archive box with a calendar page on its front,
# at 32 x 32 and 16 x 16 pixels in the 16-colour palette, into ui/qt/icons/.
# The PNGs are committed; run this again only to change the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=ui/qt/icons
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 32 x 32: box body, lid, a white page with a red header and day marks.
convert -size 32x32 xc:none +antialias \
  -fill '#808000' -stroke '#000000' -draw 'rectangle 3,11 28,29' \
  -fill '#FFFF00' -stroke '#000000' -draw 'rectangle 1,6 30,11' \
  -fill '#FFFFFF' -stroke '#000000' -draw 'rectangle 9,14 22,27' \
  -fill '#FF0000' -stroke '#000000' -draw 'rectangle 9,14 22,17' \
  -stroke none -fill '#000000' \
  -draw 'point 11,20' -draw 'point 14,20' -draw 'point 17,20' -draw 'point 20,20' \
  -draw 'point 11,23' -draw 'point 14,23' -draw 'point 17,23' -draw 'point 20,23' \
  -fill '#000080' -draw 'rectangle 13,8 18,9' \
  -colors 16 PNG8:"$out/historico-32.png"

# 16 x 16: the same drawing, one pixel per detail, as a pixel map.
cat > "$tmp/icon16.xpm" <<'XPM'
/* XPM */
static char *icon16[] = {
"16 16 7 1",
". c None",
"K c #000000",
"Y c #FFFF00",
"B c #000080",
"O c #808000",
"R c #FF0000",
"W c #FFFFFF",
"................",
"KKKKKKKKKKKKKKKK",
"KYYYYYYBBYYYYYYK",
"KYYYYYYYYYYYYYYK",
"KKKKKKKKKKKKKKKK",
".KOOOOOOOOOOOOK.",
".KOOKKKKKKKKOOK.",
".KOOKRRRRRRKOOK.",
".KOOKRRRRRRKOOK.",
".KOOKWWWWWWKOOK.",
".KOOKWKWWKWKOOK.",
".KOOKWWWWWWKOOK.",
".KOOKWKWWKWKOOK.",
".KOOKKKKKKKKOOK.",
".KOOOOOOOOOOOOK.",
".KKKKKKKKKKKKKK."};
XPM
convert "$tmp/icon16.xpm" PNG8:"$out/historico-16.png"
