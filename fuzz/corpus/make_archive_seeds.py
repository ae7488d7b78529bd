#!/usr/bin/env python3
"""Writes the seed corpus of the archive_extract fuzz target: small archives of every kind
the extractor takes (ustar, pax with a long path, gzip and xz tars, a zip with a deflated and
a stored entry), a hostile tar (a path leaving the folder, an absolute one, links, a FIFO)
and cut archives: a gzip tar, a tar inside its first header, a tar whose member claims 8 GiB
and a zip before its central directory. The first byte of each seed picks the size of the
pieces it is fed in.
Run from this folder: python3 make_archive_seeds.py"""
import gzip, io, lzma, os, tarfile, zipfile

def tar(entries, fmt=tarfile.USTAR_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, kind, data in entries:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mtime = 0
            if kind == tarfile.SYMTYPE or kind == tarfile.LNKTYPE:
                info.linkname = data.decode()
                t.addfile(info)
            elif kind == tarfile.REGTYPE:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            else:
                t.addfile(info)
    return buf.getvalue()

files = [("a/", tarfile.DIRTYPE, b""), ("a/one.txt", tarfile.REGTYPE, b"one\n" * 40),
         ("a/empty", tarfile.REGTYPE, b""), ("two.bin", tarfile.REGTYPE, bytes(range(256)) * 3)]
plain = tar(files)
zipped = io.BytesIO()
with zipfile.ZipFile(zipped, "w") as z:
    z.writestr(zipfile.ZipInfo("d/deflated.txt", (1980, 1, 1, 0, 0, 0)), b"deflate me " * 30, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("stored.txt", (1980, 1, 1, 0, 0, 0)), b"stored", zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("d/", (1980, 1, 1, 0, 0, 0)), b"")
seeds = {
    "plain.tar": (5, plain),
    "pax.tar": (4, tar([("p/" + "long-name-" * 12 + ".txt", tarfile.REGTYPE, b"pax")], tarfile.PAX_FORMAT)),
    "gzip.tgz": (3, gzip.compress(plain, mtime=0)),
    "xz.txz": (2, lzma.compress(plain, format=lzma.FORMAT_XZ)),
    "plain.zip": (1, zipped.getvalue()),
    "hostile.tar": (4, tar([("../up.txt", tarfile.REGTYPE, b"x"), ("/abs.txt", tarfile.REGTYPE, b"x"),
                            ("a/../b.txt", tarfile.REGTYPE, b"x"), ("link", tarfile.SYMTYPE, b"/etc"),
                            ("hard", tarfile.LNKTYPE, b"../outside"), ("fifo", tarfile.FIFOTYPE, b"")])),
    "cut.tgz": (0, gzip.compress(plain, mtime=0)[:300]),
    "cut-header.tar": (5, plain[:300]),
    "cut-central.zip": (1, zipped.getvalue()[:zipped.getvalue().index(b"PK\x01\x02")]),
}
big = tarfile.TarInfo("f")
big.size = 8 << 30
seeds["claims-8g.tar"] = (5, big.tobuf(tarfile.GNU_FORMAT) + b"d" * 4096)

os.makedirs("archive_extract", exist_ok=True)
for name, (piece, data) in seeds.items():
    with open(os.path.join("archive_extract", name), "wb") as f:
        f.write(bytes([piece]) + data)
