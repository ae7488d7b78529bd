#!/usr/bin/python3
# Writes the binary seeds of image_pixels and texture_read, and the header-only seeds of
# image_stream. Run from this folder:
#   /usr/bin/python3 make_image_seeds.py
# image_pixels: format index, type index, width - 1, height - 1, depth - 1, flags, pixel bytes.
# texture_read: the extension index (0 png, 1 bmp, 2 dds), then a file written by Pillow or
# ImageMagick's DDS encoder (../../keelson/scene/util/tests/data).
import io, os, struct, zlib
from PIL import Image

def put(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, name), "wb").write(data)

pixels = bytes(range(256)) * 8
put("image_pixels", "rgba8_4x4", bytes([4, 1, 3, 3, 0, 0]) + pixels[:64])
put("image_pixels", "rgb_float_3x2x2", bytes([3, 6, 2, 1, 1, 5]) + pixels[:144])
put("image_pixels", "dxt1_6x6", bytes([9, 1, 5, 5, 0, 0]) + open("../../keelson/scene/util/tests/data/dxt1_6x6.dds", "rb").read()[128:])
put("image_pixels", "packed_5551", bytes([4, 8, 7, 2, 0, 6]) + pixels[:48])

def png(mode, size, colour):
    out = io.BytesIO()
    Image.new(mode, size, colour).save(out, "PNG")
    return out.getvalue()

def bmp(size):
    out = io.BytesIO()
    Image.new("RGB", size, (10, 200, 30)).save(out, "BMP")
    return out.getvalue()

put("texture_read", "opaque.png", bytes([0]) + png("RGB", (12, 10), (40, 80, 120)))
put("texture_read", "clear.png", bytes([0]) + png("RGBA", (8, 8), (40, 80, 120, 100)))
put("texture_read", "small.bmp", bytes([1]) + bmp((6, 5)))
put("texture_read", "dxt1.dds", bytes([2]) + open("../../keelson/scene/util/tests/data/dxt1_8x8.dds", "rb").read())

# Headers alone, announcing images no texture has: 100000 x -100000 (BMP), 30000 x 30000 (PNG).
wide = b"BM" + struct.pack("<IHHIIiiHHIIiiII", 70, 0, 0, 54, 40, 100000, -100000, 1, 24, 0, 0, 2835, 2835, 0, 0) + bytes(16)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
huge = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0)) + chunk(b"IEND", b"")
put("image_stream", "wide-negative.bmp", wide)
put("image_stream", "huge-header.png", huge)
put("texture_read", "wide-negative.bmp", bytes([1]) + wide)
put("texture_read", "huge-header.png", bytes([0]) + huge)
