#!/bin/sh
# The Windows installer's round trip under Wine, in a Wine prefix of its own:
# a silent install (/S) into a fresh folder, the files and the Start-menu
# entry checked, the installed korvat-flash.exe run, then a silent uninstall
# that must leave nothing behind: no file, no registry key, no menu entry on
# the host (Wine's menu builder is off in the prefix, see wine-run).
# Usage: installer-test.sh WINE-RUN WINEPREFIX BUILD-DIR CPACK
# (makes the installer in BUILD-DIR with CPACK first)
set -eu
wine_run=$1 prefix=$(realpath -m "$2") build=$(realpath "$3") cpack=$4
export KORVAT_WINEPREFIX="$prefix" WINEPREFIX="$prefix"
trap '"$wine_run" --server -k 2>/dev/null || true; rm -rf "${out:-}/certificate"' EXIT
fail() { echo "installer-test: $*" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
# Signed as a maker signs a release, with a throwaway certificate made here
# (its password from the environment, as a release build may take it), into
# a folder of the test's own inside the build: the build's own installer
# stays what the maker's settings make.
out=$build/installer-test
rm -rf "$out"
. "$here/throwaway-signing.sh"
make_signing_certificate "$out/certificate"
(cd "$build" && KORVAT_SIGN_PKCS12="$out/certificate/signer.p12" \
  KORVAT_SIGN_PASSWORD="$(cat "$out/certificate/password")" KORVAT_SIGN_PASSWORD_FILE= \
  KORVAT_SIGN_TIMESTAMP_URL= "$cpack" -G NSIS -B "$out" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log"; fail "cpack -G NSIS failed (see $out/_CPack_Packages)"; }
setup=$(ls -t "$out"/korvat-firmware-*-setup.exe | head -n 1)
echo "installer: $setup"
# The programs were signed as they were installed for packing (CPack
# shows what makensis's signing of the uninstaller and the installer says
# only when it fails: their signatures are verified below).
grep '^sign-authenticode: ' "$out/cpack.log"
[ "$(grep -c '^sign-authenticode: signed ' "$out/cpack.log")" -eq 2 ] ||
  fail "the two programs were not signed as they were packed"
grep -qF "$(cat "$out/certificate/password")" "$out/cpack.log" && fail "the password reached the log"
verify_signed "$setup" "$out/certificate/ca.pem" || fail "the installer's signature does not verify"
# One byte changed, and the signature no longer holds.
cp "$setup" "$out/changed.exe"
printf 'X' | dd of="$out/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
if verify_signed "$out/changed.exe" "$out/certificate/ca.pem" >"$out/changed.log" 2>&1; then
  fail "an installer with a byte changed still verifies"
fi
echo "installer with one byte changed: $(grep -m1 -i 'mismatch\|failed' "$out/changed.log")"
# A time-stamp URL reaches osslsigncode (no server here: nothing listens on
# port 9), and a signature that cannot be time-stamped fails, leaving the
# file as it was; this time the password comes from its file.
cp "$build/src/cli/korvat-flash.exe" "$out/unstamped.exe"
if KORVAT_SIGN_PKCS12="$out/certificate/signer.p12" KORVAT_SIGN_PASSWORD_FILE="$out/certificate/password" \
    KORVAT_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ "$here/../../packaging/windows/sign-authenticode" \
    "$build/packaging/signing.conf" "$out/unstamped.exe" >"$out/stamp.log" 2>&1; then
  fail "signing with an unreachable time-stamp server succeeded"
fi
grep -q 'time-stamp server http://127.0.0.1:9/' "$out/stamp.log" || { cat "$out/stamp.log"; fail "the time-stamp URL"; }
cmp -s "$out/unstamped.exe" "$build/src/cli/korvat-flash.exe" || fail "a failed signature changed the file"
echo "time-stamp: an unreachable server fails the signature: $(tail -n 1 "$out/stamp.log")"
# The script CPack gave makensis: the pages and entries a user meets.
nsi="$out/_CPack_Packages/win64/NSIS/project.nsi"
[ -f "$nsi" ] || fail "no $nsi"
grep -q 'MUI_PAGE_LICENSE' "$nsi" && fail "the installer still has a licence page"
grep -q 'CreateShortCut "$DESKTOP\\Korvat Firmware 1V03.lnk"' "$nsi" ||
  fail "the desktop-icon option creates no icon"
grep -q 'Create Korvat Firmware Desktop Icon' "$out/_CPack_Packages/win64/NSIS/NSIS.InstallOptions.ini" ||
  fail "the options page does not name Korvat Firmware"
# A stand-in build says so in its file name and on the first page.
if grep -q '^KORVAT_FIRMWARE_HEX:FILEPATH=$' "$build/CMakeCache.txt"; then
  case $setup in *-stand-in-setup.exe) ;; *) fail "a stand-in build's installer is named $setup" ;; esac
  grep -q 'MUI_WELCOMEPAGE_TEXT "This copy carries a stand-in firmware for testing' "$nsi" ||
    fail "the first page does not say the build carries the stand-in"
fi
# What a Windows user sees of the setup program and the programs: our text
# at the foot of the pages, our pictures on them, the setup program's version
# information (read back from the file, as Explorer reads it), and one icon
# for all three: 16, 32, 48 and 256 px in 32-bit colour.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
grep -qx 'BrandingText "Korvat Firmware 1V03"' "$nsi" || fail "the pages do not carry our branding text"
for picture in MUI_HEADERIMAGE_BITMAP:150x57 MUI_WELCOMEFINISHPAGE_BITMAP:164x314; do
  file=$(sed -n "s/^!define ${picture%:*} \"\(.*\)\"$/\1/p" "$nsi")
  case $file in "$build"/*) ;; *) fail "${picture%:*} is not ours: $file" ;; esac
  [ "$(identify -format '%wx%h' "$file")" = "${picture#*:}" ] || fail "$file is not ${picture#*:}"
done
resources=$("$here/pe-resources.py" "$setup")
for line in "version ProductName=Korvat Firmware 1V03" "version ProductVersion=$version" \
            "version CompanyName=Korvat" "fixed-version $version.0"; do
  printf '%s\n' "$resources" | grep -qxF "$line" || fail "the setup program's version information lacks: $line"
done
ico=$(identify -format '%wx%h %[channels] %z,' "$build/art/korvat-firmware.ico")
[ "$ico" = "16x16 srgba 8,32x32 srgba 8,48x48 srgba 8,256x256 srgba 8," ] ||
  fail "the icon's images are: $ico"
icons_of() { "$here/pe-resources.py" "$1" | sed -n 's/^icon //p' | tr '\n' ','; }
icon_images="16x16 32,32x32 32,48x48 32,256x256 32,"
[ "$(icons_of "$setup")" = "$icon_images" ] || fail "the setup program's icon is: $(icons_of "$setup")"

# Whatever Wine's menu builder would write for the host's desktop.
host_menus="${XDG_DATA_HOME:-$HOME/.local/share}/applications/wine ${XDG_CONFIG_HOME:-$HOME/.config}/menus"
menus_before=$(find $host_menus -type f 2>/dev/null | sort | md5sum)

# A fresh prefix each time: nothing of an earlier run may count.
"$wine_run" --server -k 2>/dev/null || true
rm -rf "$prefix"
"$wine_run" cmd /c exit >/dev/null 2>&1 || true
# NSIS wants /D last and unquoted, so the folder has no blank.
folder='C:\korvat-test\KorvatFirmware'
unix_folder="$prefix/drive_c/korvat-test/KorvatFirmware"
bin='C:\korvat-test\KorvatFirmware\bin'
# PATH, for a scope of the installer's PATH option: user or all.
key_user='HKCU\Environment'
key_all='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
# A PATH of N characters: made-up folders, cut to length.
made_up_path() {
  awk -v n="$1" 'BEGIN { while (length(s) < n) s = s sprintf("C:\\Tools\\t%04d;", i++); print substr(s, 1, n) }'
}
# A registry value as reg prints it (names in any case), and "absent" when
# there is none.
value_of() {
  out=$("$wine_run" reg query "$1" /v "$2" 2>/dev/null) || { echo absent; return; }
  printf '%s\n' "$out" | tr -d '\r' | sed -n "s/^    $2    REG_[A-Z_]*    //Ip"
}
path_of() { eval "value_of \"\$key_$1\" Path"; }
set_path() {
  eval "key=\$key_$1"
  if [ "$2" = absent ]; then
    "$wine_run" reg delete "$key" /v Path /f >/dev/null 2>&1 || true
  else
    "$wine_run" reg add "$key" /v Path /t REG_EXPAND_SZ /d "$2" /f >/dev/null || fail "reg add $key failed"
  fi
}
"$wine_run" "$setup" /S "/D=$folder" || fail "the silent install failed"
# The uninstaller runs itself again from a copy; give both time to settle.
"$wine_run" --server -w
[ -f "$unix_folder/bin/korvat-firmware.exe" ] || fail "korvat-firmware.exe was not installed"
[ -f "$unix_folder/bin/korvat-flash.exe" ] || fail "korvat-flash.exe was not installed"
[ -f "$unix_folder/Uninstall.exe" ] || fail "no uninstaller"
# The simulated library only where --simulate looks; beside the programs it
# would stand in front of FTDI's real one.
[ ! -e "$unix_folder/bin/FTD2XX.dll" ] || fail "an FTD2XX.dll was installed beside the programs"
[ -f "$unix_folder/bin/sim/FTD2XX.dll" ] || fail "the simulated FTD2XX.dll is not in bin\\sim"
links=$(find "$prefix/drive_c" -path '*Start Menu*' -name 'Korvat Firmware 1V03.lnk' | wc -l)
[ "$links" -ge 1 ] || fail "no Start-menu entry"
uninstall_links=$(find "$prefix/drive_c" -path '*Start Menu*' -name '*.lnk' -name '*Uninstall*' | sed 's|.*/||')
[ "$uninstall_links" = "Uninstall Korvat Firmware.lnk" ] ||
  fail "the uninstall entries are: $uninstall_links"
[ "$(path_of user)" = absent ] || fail "the install wrote a PATH without being asked: $(path_of user)"
# The Programs list: the program's icon by its Windows path, and the size
# the folder takes (KiB, give or take a rounding).
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvat Firmware'
display_icon=$(value_of "$uninstall_key" DisplayIcon)
[ "$display_icon" = "$bin\korvat-firmware.exe" ] || fail "DisplayIcon is $display_icon"
size=$(value_of "$uninstall_key" EstimatedSize)
kib=$(find "$unix_folder" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')
[ "$((size))" -ge $((kib - 4)) ] && [ "$((size))" -le $((kib + 4)) ] ||
  fail "EstimatedSize is $size, the folder holds $kib KiB"
printf 'Programs list: DisplayIcon %s, EstimatedSize %s KiB (the folder: %s KiB)\n' \
  "$display_icon" "$((size))" "$kib"
for program in korvat-firmware.exe korvat-flash.exe; do
  [ "$(icons_of "$unix_folder/bin/$program")" = "$icon_images" ] ||
    fail "$program's icon is: $(icons_of "$unix_folder/bin/$program")"
done
installed=$(cd "$unix_folder" && find . -type f | sort | tr '\n' ' ')
echo "installed: $installed"
# Exactly the programs, their bill of materials, the simulated library and
# the uninstaller: nothing of the Linux installation (udev rule, manual
# page) rides along.
expected='./Uninstall.exe ./bin/korvat-firmware.cdx.json ./bin/korvat-firmware.exe ./bin/korvat-flash.exe ./bin/sim/FTD2XX.dll '
[ "$installed" = "$expected" ] || fail "installed $installed, expected $expected"
# Every program it installed carries the maker's signature, the uninstaller
# too.
for program in bin/korvat-flash.exe bin/korvat-firmware.exe Uninstall.exe; do
  verify_signed "$unix_folder/$program" "$out/certificate/ca.pem" >"$out/verify.log" 2>&1 ||
    { cat "$out/verify.log"; fail "$program's signature does not verify"; }
  echo "signed: $program ($(grep -m1 'Signature verification' "$out/verify.log"))"
done

# The installed program runs from where it landed (no runtime DLL missing).
version=$("$wine_run" "$unix_folder/bin/korvat-flash.exe" --version 2>&1) \
  || fail "the installed korvat-flash.exe --version failed: $version"
version=$(printf '%s' "$version" | tr -d '\r')
case $version in
  *korvat-flash*) echo "installed korvat-flash.exe --version: $version" ;;
  *) fail "the installed korvat-flash.exe --version printed: $version" ;;
esac

"$wine_run" "$unix_folder/Uninstall.exe" /S || fail "the silent uninstall failed"
"$wine_run" --server -w
left=$(find "$unix_folder" -type f 2>/dev/null | wc -l)
[ "$left" -eq 0 ] || fail "the uninstall left $left files: $(find "$unix_folder" -type f)"
links=$(find "$prefix/drive_c" -path '*Start Menu*' -name 'Korvat Firmware 1V03.lnk' | wc -l)
[ "$links" -eq 0 ] || fail "the Start-menu entry is still there"
links=$(find "$prefix/drive_c" -path '*Start Menu*' -name '*Korvat*' | wc -l)
[ "$links" -eq 0 ] || fail "the uninstall entry is still there"
# Neither the product's key nor the vendor's above it stays behind.
for key in 'HKLM\Software\Korvat' 'HKCU\Software\Korvat'; do
  if "$wine_run" reg query "$key" >/dev/null 2>&1; then fail "the uninstall left $key"; fi
done
echo "uninstalled: nothing left"

# The PATH option (/ADD_TO_PATH= stands for the options page). Whatever PATH
# was before, the installer either adds its folder at the end or leaves PATH
# as it was (a value it cannot edit in full: longer than an NSIS string), and
# the uninstaller gives back exactly the old one: no other entry touched, no
# empty value left. The cases, one a line:
#   scope  PATH before                     after install ("+": ours added)
path_cases='
user   absent                          +
user   short                           +
user   ours-already                    =
user   longest-that-takes-ours         +
user   one-too-long-to-take-ours       =
user   4000                            =
all    system                          +
'
# What the installer can hold whole: NSIS_MAX_STRLEN (1024) less two.
longest=$((1024 - 2))
# (The cases come in on descriptor 3: Wine's programs get the terminal's input.)
while read -r scope before expect <&3; do
  [ -n "$scope" ] || continue
  case $before in
    absent) old=absent ;;
    short) old='C:\Tools;%SystemRoot%\Tools' ;;
    ours-already) old="C:\Tools;$bin" ;;
    longest-that-takes-ours) old=$(made_up_path $((longest - 1 - ${#bin}))) ;;
    one-too-long-to-take-ours) old=$(made_up_path $((longest - ${#bin}))) ;;
    4000) old=$(made_up_path 4000) ;;
    system) old=$(path_of all) ;;
  esac
  set_path "$scope" "$old"
  [ "$(path_of "$scope")" = "$old" ] || fail "PATH $before: could not be set up"
  "$wine_run" "$setup" /S "/ADD_TO_PATH=$scope" "/D=$folder" || fail "PATH $before: the install failed"
  after=$(path_of "$scope")
  if [ "$expect" = + ]; then
    if [ "$old" = absent ]; then want=$bin; else want="$old;$bin"; fi
  else
    want=$old
  fi
  [ "$after" = "$want" ] || fail "PATH $before ($scope): after the install it is [$after], not [$want]"
  # _?= runs the uninstaller where it is and waits for it (it is left behind).
  "$wine_run" "$unix_folder/Uninstall.exe" /S "_?=$folder" || fail "PATH $before: the uninstall failed"
  after=$(path_of "$scope")
  [ "$after" = "$old" ] || fail "PATH $before ($scope): after the uninstall it is [$after], not [$old]"
  echo "PATH $before ($scope, ${#old} characters): $expect, then as before"
done 3<<EOF
$path_cases
EOF
rm -rf "$unix_folder"

menus_after=$(find $host_menus -type f 2>/dev/null | sort | md5sum)
[ "$menus_before" = "$menus_after" ] || fail "Wine wrote menu entries for the host"
