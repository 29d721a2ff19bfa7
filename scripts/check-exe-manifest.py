#!/usr/bin/env python3
"""Checks that a Windows program carries the provider's application manifest.

Reads the PE file's resource table, takes resource 1 of type RT_MANIFEST (24)
and checks that it declares the program long-path aware and written for
Windows 10 and 11. Exits 1 naming what is missing.

Usage: scripts/check-exe-manifest.py <program.exe>
"""
import re
import struct
import sys

RT_MANIFEST = 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def manifest_of(data):
    """The bytes of resource 1 of type RT_MANIFEST; None when there is none."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        return None
    table = []
    for n in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, optional + optional_size + n * 40 + 8)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address 0x%x outside every section" % rva)

    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for n in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + n * 8)
            yield name, target

    for kind, types in entries(0):
        if kind != RT_MANIFEST or not types & 0x80000000:
            continue
        for ident, languages in entries(types & 0x7FFFFFFF):
            if ident != 1 or not languages & 0x80000000:
                continue
            for _, leaf in entries(languages & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    continue
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset(rva)
                return data[start:start + size]
    return None


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        manifest = manifest_of(f.read())
    if manifest is None:
        sys.exit("%s carries no application manifest (resource 1 of type RT_MANIFEST)" % path)
    text = manifest.decode("utf-8", "replace")
    missing = []
    if not re.search(r"<longPathAware\b[^>]*>\s*true\s*</longPathAware>", text):
        missing.append("longPathAware true")
    if not re.search(r"<supportedOS\s+Id=\"%s\"" % re.escape(WINDOWS_10_AND_11), text):
        missing.append("the supportedOS entry of Windows 10 and 11")
    if missing:
        sys.exit("%s: its application manifest lacks %s" % (path, " and ".join(missing)))


if __name__ == "__main__":
    main()
