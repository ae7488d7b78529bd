#!/usr/bin/env python3
"""Writes the TACAN channel file (data/Navaids/TACAN_freq.dat).

The channels of the 108-118 MHz band follow the standard DME/TACAN pairing: channel 17X
pairs with 108.00 MHz and each channel number adds 0.10 MHz up to 59X at 112.20 MHz, then
70X pairs with 112.30 MHz up to 126X at 117.90 MHz; a Y channel lies 0.05 MHz above its X
channel. Channels 1-16 and 60-69 have no VHF pairing and are left out.
Output: a header line, then one "channel frequency" pair a line, the frequency in hundredths
of a MHz.

    tools/make_tacan_channels.py data/Navaids/TACAN_freq.dat
"""
import sys


def channels():
    for first, last, base in ((17, 59, 10800), (70, 126, 11230)):
        for number in range(first, last + 1):
            x = base + (number - first) * 10
            yield f"{number}X", x
            yield f"{number}Y", x + 5


def main():
    with open(sys.argv[1], "w", newline="\n") as out:
        out.write("TACAN channels and their paired VHF frequencies (hundredths of MHz); "
                  "written by tools/make_tacan_channels.py\n")
        for channel, frequency in channels():
            out.write(f"{channel} {frequency}\n")


if __name__ == "__main__":
    main()
