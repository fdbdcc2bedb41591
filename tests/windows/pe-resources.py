#!/usr/bin/python3
"""Prints what Windows shows of a program from its resources, one fact a line,
for the installer test to check: read from the file as Explorer reads it,
without starting it (Debian's python3-pefile).

    version NAME=VALUE       each string of the version information
    fixed-version A.B.C.D    the version numbers of the fixed part
    icon WxH BITS            each image of the first icon group (256 px is
                             written as 0 in the group; shown as 256)

Usage: pe-resources.py FILE.exe
"""
import struct
import sys

import pefile

RT_GROUP_ICON = 14


def version_lines(pe):
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for name, value in table.entries.items():
                    yield f"version {name.decode()}={value.decode()}"
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                   fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        yield "fixed-version " + ".".join(str(n) for n in numbers)


def icon_lines(pe):
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if resources is None:
        return
    for kind in resources.entries:
        if kind.id != RT_GROUP_ICON:
            continue
        # The first group, in its first language: the one Explorer shows.
        language = kind.directory.entries[0].directory.entries[0]
        data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
        count = struct.unpack_from("<HHH", data, 0)[2]
        for index in range(count):
            width, height, _, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * index)
            yield f"icon {width or 256}x{height or 256} {bits}"
        return


def main():
    pe = pefile.PE(sys.argv[1])
    for line in version_lines(pe):
        print(line)
    for line in icon_lines(pe):
        print(line)


if __name__ == "__main__":
    main()
