#!/usr/bin/python3
"""Decodes the launcher's stored aircraft records from an INI settings file.

  aircraft_cache_decode.py FILE     prints the version, the count, then one JSON line per record

The value "aircraft-cache" is taken from the INI text by PyQt5's QSettings (Qt's escape form
of a byte array). It holds the records compressed as base64 text: qCompress's form, the
unpacked size as a big-endian 32-bit number and then a zlib stream (a value of the bare
records, whose first byte is 0, is read as it stands). The records are decoded here, field by field, from the
stored layout: a big-endian QDataStream of version 13, a record count, then the records. Exits non-zero when
the value does not decode to exactly its count of records with no byte left over."""
import base64
import binascii
import json
import struct
import sys
import zlib

from PyQt5.QtCore import QSettings


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("value ends inside a field at byte %d" % self.pos)
        piece = self.data[self.pos:self.pos + n]
        self.pos += n
        return piece

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i64(self):
        return struct.unpack(">q", self.take(8))[0]

    def boolean(self):
        b = self.take(1)[0]
        if b not in (0, 1):
            raise ValueError("bool byte %d at %d" % (b, self.pos - 1))
        return b == 1

    def string(self):  # QString: byte length (all ones: null), UTF-16 big-endian
        n = self.u32()
        return None if n == 0xFFFFFFFF else self.take(n).decode("utf-16-be")

    def byte_array(self):
        n = self.u32()
        return None if n == 0xFFFFFFFF else self.take(n)

    def url(self):  # QUrl: its encoded form as a byte array
        b = self.byte_array()
        return "" if b is None else b.decode("utf-8")

    def date_time(self):  # QDate (Julian day), QTime (ms since midnight), time spec
        day, ms, spec = self.i64(), self.u32(), self.take(1)[0]
        if spec == 2:
            self.i32()  # offset from UTC
        elif spec == 3:
            self.byte_array()  # time zone id
        return [day, ms, spec]

    def record(self):
        r = {"path": self.string(), "modified": self.date_time()}
        r["excluded"] = self.boolean()
        if r["excluded"]:
            return r
        r["author"] = self.string()
        r["variantOf"] = self.string()
        r["primary"] = self.boolean()
        r["ratings"] = [self.i32() for _ in range(4)]
        r["previews"] = [self.url() for _ in range(self.u32())]
        r["thumbnail"] = self.string()
        r["minimumVersion"] = self.string()
        r["needsMaintenance"] = self.boolean()
        r["helicopter"] = self.boolean()
        r["seaplane"] = self.boolean()
        r["home"], r["support"], r["wikipedia"] = self.url(), self.url(), self.url()
        r["tags"] = [self.string() for _ in range(self.u32())]
        texts = []
        for _ in range(self.u32()):
            language = self.string()
            entries = [(self.byte_array().decode("utf-8"), self.string()) for _ in range(self.u32())]
            texts.append([language, entries])
        r["texts"] = texts
        return r


def main(path):
    value = QSettings(path, QSettings.IniFormat).value("aircraft-cache")
    if value is None:
        sys.exit("no aircraft-cache value")
    data = bytes(value)
    if data and data[0] != 0:
        try:
            packed = base64.b64decode(data, validate=True)
        except binascii.Error as e:
            sys.exit("aircraft-cache is no base64 text: %s" % e)
        size = struct.unpack(">I", packed[:4])[0]
        data = zlib.decompress(packed[4:])
        if len(data) != size:
            sys.exit("aircraft-cache unpacks to %d bytes, not the %d it names" % (len(data), size))
    reader = Reader(data)
    version, count = reader.i32(), reader.u32()
    print(version)
    print(count)
    for _ in range(count):
        print(json.dumps(reader.record()))
    if reader.pos != len(reader.data):
        sys.exit("%d bytes left after %d records" % (len(reader.data) - reader.pos, count))


if __name__ == "__main__":
    main(sys.argv[1])
