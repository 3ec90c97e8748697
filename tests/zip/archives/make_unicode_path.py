#!/usr/bin/env python3
# Makes unicode-path.zip as Windows archivers write a name outside ASCII: the
# name stored in the system's code page (here GBK), not flagged as UTF-8, with
# an Info-ZIP Unicode Path field (0x7075: version 1, the CRC-32 of the stored
# name, the UTF-8 name) in the local and the central header.  Beside it, the
# backup's own entries with ASCII names, taken from 7zip.zip: mirelo.db, vrm/,
# vrm/model.vrm.  Python's zipfile cannot store such a name, so the archive is
# put together byte by byte.  Not run by the tests; rerun by hand after changing
# what goes in.
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TIME, DOS_DATE = 0x4A85, 0x5CAC  # 2026-05-12 09:20:10
MADE_BY = 20  # version 2.0, on MS-DOS/Windows (FAT)
ARCHIVE_ATTR, FOLDER_ATTR = 0x20, 0x10


def unicode_path_field(stored, name):
    data = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data


def entry(name, content, deflate=False, encoding="ascii"):
    stored_name = name.encode(encoding)
    extra = b"" if encoding == "ascii" else unicode_path_field(stored_name, name)
    data = content
    if deflate:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        data = c.compress(content) + c.flush()
    attrs = FOLDER_ATTR if name.endswith("/") else ARCHIVE_ATTR
    return dict(name=stored_name, extra=extra, method=8 if deflate else 0, data=data,
                crc=zlib.crc32(content), size=len(content), attrs=attrs)


def build(entries):
    out, central = b"", b""
    for e in entries:
        offset = len(out)
        common = struct.pack("<HHHHHIIIHH", 20, 0, e["method"], DOS_TIME, DOS_DATE, e["crc"],
                             len(e["data"]), e["size"], len(e["name"]), len(e["extra"]))
        out += b"PK\x03\x04" + common + e["name"] + e["extra"] + e["data"]
        central += (b"PK\x01\x02" + struct.pack("<H", MADE_BY) + common +
                    struct.pack("<HHHII", 0, 0, 0, e["attrs"], offset) + e["name"] + e["extra"])
    end = struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(out), 0)
    return out + central + b"PK\x05\x06" + end


with zipfile.ZipFile(os.path.join(HERE, "7zip.zip")) as z:
    db, model = z.read("mirelo.db"), z.read("vrm/model.vrm")
archive = build([
    entry("mirelo.db", db, deflate=True),
    entry("vrm/", b""),
    entry("vrm/model.vrm", model),
    entry("vrm/模型说明.txt", "模型来自画师的作品集。\r\n".encode("utf-8"), encoding="gbk"),
])
with open(os.path.join(HERE, "unicode-path.zip"), "wb") as f:
    f.write(archive)
