#!/usr/bin/python3
"""Reference reader and writer of the launcher's files through PyQt5 (Qt 5.15's own code).

  avlaunch_reference.py read FILE       prints each entry of an .avlaunch file: key, type, value
  avlaunch_reference.py write FILE      writes an .avlaunch file with the entries of ENTRIES
  avlaunch_reference.py ini FILE KEY    prints the value of KEY in an INI settings file
  avlaunch_reference.py keys FILE       prints the keys of an INI settings file, one a line
"""
import sys

from PyQt5.QtCore import QDataStream, QFile, QIODevice, QSettings, QUrl, qInstallMessageHandler

# Keys in Qt's map order (UTF-16 code units).
ENTRIES = [
    ("extra-args", "--callsign=PY01"),
    ("mpSettings/mp-server", "mpserver01"),
    ("selected-aircraft", QUrl("file:///tmp/petrel/petrel-set.xml")),
    ("window-count", 3),
]


QVARIANT_MAP = 8
QT4_USER_TYPE = 127  # how streams of version 4 mark a user type
QT5_FIRST_USER_TYPE = 1024


def read_variant(s):
    """A QVariant as Qt writes it. Maps are read entry by entry, so that the launcher's own
    QuantityValue (a signed byte unit code, then the value as a double unless the unit is 0)
    inside a saved location reads too; PyQt5 reads everything else."""
    start = s.device().pos()
    kind = s.readUInt32()
    s.readBool()  # the null flag
    if kind == QVARIANT_MAP:
        entries = {}
        for _ in range(s.readUInt32()):
            key = s.readQString()
            entries[key] = read_variant(s)
        return entries
    if kind == QT4_USER_TYPE or kind >= QT5_FIRST_USER_TYPE:
        name = bytes(s.readBytes()).rstrip(b"\0")
        if name == b"QuantityValue":
            unit = s.readInt8()
            return ("QuantityValue", unit, s.readDouble() if unit else 0.0)
    s.device().seek(start)
    return s.readQVariant()


def read(path):
    f = QFile(path)
    if not f.open(QIODevice.ReadOnly):
        sys.exit("cannot open " + path)
    s = QDataStream(f)
    count = s.readInt32()
    for _ in range(count):
        key = s.readQString()
        value = read_variant(s)
        if isinstance(value, QUrl):
            text, kind = value.toString(), "QUrl"
        else:
            text, kind = str(value), type(value).__name__
        print("%s\t%s\t%s" % (key, kind, text))
    if s.status() != QDataStream.Ok:
        sys.exit("stream status %d" % s.status())


def write(path):
    f = QFile(path)
    if not f.open(QIODevice.WriteOnly):
        sys.exit("cannot open " + path)
    s = QDataStream(f)
    s.writeInt32(len(ENTRIES))
    for key, value in ENTRIES:
        s.writeQString(key)
        s.writeQVariant(value)


def ini(path, key):
    # Values of the launcher's own types (saved locations hold quantities) are not this
    # reader's business: Qt's note about them stays out of the answer.
    qInstallMessageHandler(lambda *args: None)
    value = QSettings(path, QSettings.IniFormat).value(key)
    print(value.toString() if isinstance(value, QUrl) else value)


def keys(path):
    for key in QSettings(path, QSettings.IniFormat).allKeys():
        print(key)


if __name__ == "__main__":
    {"keys": lambda: keys(sys.argv[2]), "read": lambda: read(sys.argv[2]), "write": lambda: write(sys.argv[2]), "ini": lambda: ini(sys.argv[2], sys.argv[3])}[sys.argv[1]]()
