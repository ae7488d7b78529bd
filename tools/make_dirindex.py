#!/usr/bin/env python3
"""Writes the .dirindex file of every folder of a tree, so that any web server serving the
tree is a mirror source for HTTPRepository (net-probe reposync URL DIR).

    python3 tools/make_dirindex.py TREE [--tarball-suffix .tgz ...]

Each folder's index lists, sorted by name, "d:name:sha1" for a subfolder (the SHA-1 of that
subfolder's own index), "t:name:sha1:size" for a tarball and "f:name:sha1:size" for any
other file, after a "version:1" line. Tarballs (by default names ending in .tgz, .tar.gz,
.txz or .tar.xz) are unpacked by the mirror beside themselves. Names beginning with "."
(the indexes themselves, hidden files) are not listed.
"""

import argparse
import hashlib
import os
import sys

DEFAULT_TARBALLS = (".tgz", ".tar.gz", ".txz", ".tar.xz")


def sha1_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_index(folder, tarball_suffixes):
    """Indexes the subfolders first, then the folder; returns the SHA-1 of its index."""
    lines = ["version:1"]
    for name in sorted(os.listdir(folder), key=lambda n: n.encode("utf-8", "surrogateescape")):
        if name.startswith("."):
            continue
        if ":" in name or "\n" in name:
            print("make_dirindex: skipping %r: the name cannot be listed" % os.path.join(folder, name),
                  file=sys.stderr)
            continue
        path = os.path.join(folder, name)
        if os.path.islink(path):
            print("make_dirindex: skipping the link %r" % path, file=sys.stderr)
            continue
        if os.path.isdir(path):
            lines.append("d:%s:%s" % (name, write_index(path, tarball_suffixes)))
        elif os.path.isfile(path):
            kind = "t" if name.endswith(tarball_suffixes) else "f"
            lines.append("%s:%s:%s:%d" % (kind, name, sha1_of(path), os.path.getsize(path)))
    text = ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")
    index = os.path.join(folder, ".dirindex")
    temp = index + ".new"
    with open(temp, "wb") as f:
        f.write(text)
    os.replace(temp, index)
    return hashlib.sha1(text).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tree")
    parser.add_argument("--tarball-suffix", action="append",
                        help="file names ending so are tarballs (repeatable; default %s)" % " ".join(DEFAULT_TARBALLS))
    args = parser.parse_args()
    if not os.path.isdir(args.tree):
        parser.error("%s is not a folder" % args.tree)
    suffixes = tuple(args.tarball_suffix) if args.tarball_suffix else DEFAULT_TARBALLS
    print(write_index(args.tree, suffixes))


if __name__ == "__main__":
    main()
