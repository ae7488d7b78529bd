#!/usr/bin/env python3
"""Reference decoder of HID report descriptors, written from the item format of the USB HID
class definition 1.11 (short items, global and local state, Push and Pop, usage
assignment in declaration order with the last usage serving the remaining controls,
extended 4-byte usages, long items skipped). It knows nothing of the simulator's parser.

It prints the field table of every descriptor in DESCRIPTORS: collections with their depth,
type and usage, and every control with its report type, report number, bit offset within
its report, size, usage, flags and logical extent. hid_parser_test.cpp parses the same
descriptors and compares with this table.

Regenerate the table from this folder:
    python3 hid_reference.py > hid_reference_tables.txt
"""

DESCRIPTORS = {
    # The boot protocol mouse and keyboard as the HID 1.11 appendix gives them.
    "boot-mouse": "05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02"
                  " 95 01 75 05 81 01 05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 06 C0 C0",
    "boot-keyboard": "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08"
                     " 81 01 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00"
                     " 25 65 05 07 19 00 29 65 81 00 C0",
    # A joystick of our own: numbered reports, 10-bit axes, a hat with a null state, twelve
    # buttons inside Push / Pop, a long item, an extended usage on an output bit, a vendor
    # feature report, and a second top-level collection of consumer controls.
    "joystick": "05 01 09 04 A1 01 85 01 05 01 09 01 A1 00 09 30 09 31 15 00 26 FF 03 75 0A 95 02"
                " 81 02 C0 09 39 15 00 25 07 35 00 46 3B 01 65 14 75 04 95 01 81 42 A4 05 09 19 01"
                " 29 0C 15 00 25 01 75 01 95 0C 81 02 B4 FE 02 10 81 02 75 04 95 01 81 03 85 02"
                " 0B 4B 00 08 00 15 00 25 01 75 01 95 01 91 02 75 07 91 03 06 00 FF 09 01 15 00"
                " 26 FF 00 75 08 95 04 B1 02 C0"
                " 05 0C 09 01 A1 01 85 03 09 E9 09 EA 15 00 25 01 75 01 95 02 81 02 75 06 95 01"
                " 81 03 C0",
    # Fewer usages than controls, a range shorter than its count, signed 16-bit values and a
    # Report Count above 255.
    "gamepad": "05 01 09 05 A1 01 09 30 09 31 09 32 16 00 80 26 FF 7F 75 10 95 04 81 02 05 09"
               " 19 01 29 04 15 00 25 01 75 01 95 06 81 02 75 01 96 2C 01 81 03 C0",
}


def parse(data):
    table = []
    glob = {"page": 0, "lmin": 0, "lmax": 0, "size": 0, "id": 0, "count": 1}
    stack = []
    usages = []
    range_min = None
    range_max = None
    depth = 0
    offsets = {}
    i = 0

    def flush_range():
        nonlocal range_min, range_max
        if range_min is not None:
            top = range_max if range_max is not None else (range_min | 0xFFFF)
            usages.extend(range(range_min, max(top, range_min) + 1))
        elif range_max is not None:
            usages.append(range_max)
        range_min = range_max = None

    while i < len(data):
        prefix = data[i]
        i += 1
        if prefix == 0xFE:
            size = data[i]
            i += 2 + size
            continue
        size = [0, 1, 2, 4][prefix & 3]
        kind = (prefix >> 2) & 3
        tag = prefix >> 4
        raw = data[i:i + size]
        i += size
        value = int.from_bytes(raw, "little") if raw else 0
        signed = int.from_bytes(raw, "little", signed=True) if raw else 0
        if kind == 0:
            flush_range()
            if tag in (8, 9, 11):
                for n in range(glob["count"]):
                    usage = usages[min(n, len(usages) - 1)] if usages else 0
                    key = (tag, glob["id"])
                    offset = offsets.get(key, 0)
                    offsets[key] = offset + glob["size"]
                    table.append("control %d %d %d %d 0x%08X 0x%02X %d %d" % (
                        tag, glob["id"], offset, glob["size"], usage, value & 0xFF, glob["lmin"], glob["lmax"]))
            elif tag == 10:
                usage = usages[0] if usages else 0
                table.append("collection %d 0x%02X 0x%08X" % (depth, value & 0xFF, usage))
                depth += 1
            elif tag == 12:
                depth -= 1
            usages = []
        elif kind == 1:
            if tag == 0:
                glob["page"] = (value & 0xFFFF) << 16
            elif tag == 1:
                glob["lmin"] = signed
            elif tag == 2:
                glob["lmax"] = signed
            elif tag == 7:
                glob["size"] = value
            elif tag == 8:
                glob["id"] = value
            elif tag == 9:
                glob["count"] = value
            elif tag == 10:
                stack.append(dict(glob))
            elif tag == 11:
                glob = stack.pop()
        elif kind == 2:
            usage = value if size == 4 else glob["page"] | (value & 0xFFFF)
            if tag == 0:
                flush_range()
                usages.append(usage)
            elif tag == 1:
                if range_min is not None:
                    flush_range()
                range_min = usage
            elif tag == 2:
                range_max = usage
                if range_min is not None:
                    flush_range()
    return table


def main():
    for name, text in DESCRIPTORS.items():
        data = bytes(int(b, 16) for b in text.split())
        print("descriptor %s %d" % (name, len(data)))
        print("bytes %s" % text)
        for line in parse(data):
            print(line)
        print("end")


if __name__ == "__main__":
    main()
