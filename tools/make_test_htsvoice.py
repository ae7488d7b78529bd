#!/usr/bin/env python3
"""Writes a tiny parametric voice file for the synthesiser's tests: every state of every
phoneme has the same duration (a constant mean, a very small variance), the spectrum is flat
(a mel-cepstrum of the gain alone), and the pitch is one constant voiced F0. Pauses are the
one context the voice tells apart: their states are unvoiced and quieter. Nothing in it is
trained; it only has to be a well-formed voice whose output is easy to predict:

    samples = labels x states x frames x frame period, pulses at F0 Hz between pauses.

Layout: a text header ([GLOBAL], [STREAM], [POSITION]) naming byte ranges of the [DATA]
section, which holds little-endian PDFs, text decision trees and text delta windows for
the duration model and the two streams (MCP: mel-cepstrum, LF0: log F0 with a voiced weight).

Run: python3 tools/make_test_htsvoice.py FILE [--rate HZ] [--period SAMPLES] [--states N]
        [--frames N] [--f0 HZ] [--gain AMPLITUDE] [--order N] [--windows 1|2|3]
"""
import argparse
import math
import struct
import sys

# Static, delta and delta-delta windows: a coefficient count, then the coefficients.
WINDOWS = [b"1 1.0\n", b"3 -0.5 0.0 0.5\n", b"3 1.0 -2.0 1.0\n"]

# The pause question: the phoneme in the middle of the label is "pau".
PAUSE_QUESTION = 'QS C-pau { "*-pau+*" }\n'


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def ints(values):
    return struct.pack("<%di" % len(values), *values)


def pdf_file(trees):
    """trees: for each tree, its list of PDFs (each a flat list of floats)."""
    out = ints([len(pdfs) for pdfs in trees])
    for pdfs in trees:
        for pdf in pdfs:
            out += floats(pdf)
    return out


def leaf_tree(state, name):
    return '{*}[%d]\n"%s_s%d_1"\n' % (state, name, state)


def pause_tree(state, name):
    # Node 0 asks whether this is a pause: no -> PDF 1 (speech), yes -> PDF 2 (pause).
    return '{*}[%d]\n{\n0 C-pau "%s_s%d_1" "%s_s%d_2"\n}\n' % (state, name, state, name, state)


def voice(args):
    states = list(range(2, args.states + 2))
    speech_c0 = math.log(args.gain)
    pause_c0 = math.log(args.gain / 20.0)
    tiny = 1e-4

    parts = []  # (position key, bytes)
    # Duration: one tree, one PDF whose vector holds a mean and a variance per state.
    parts.append(("DURATION_PDF", pdf_file([[[float(args.frames)] * args.states + [tiny] * args.states]])))
    parts.append(("DURATION_TREE", leaf_tree(2, "dur").encode()))
    for stream in ("MCP", "LF0"):
        parts.extend(("STREAM_WIN[%s]" % stream, w) for w in WINDOWS[: args.windows])
    dynamic = args.windows - 1  # the delta windows' means are 0: a constant track

    # Means for every window, then variances for every window (then, for LF0, the voiced weight).
    def mcp(c0):
        return [c0] + [0.0] * (args.order - 1) + [0.0] * (args.order * dynamic) + [tiny] * (args.order * args.windows)

    parts.append(("STREAM_PDF[MCP]", pdf_file([[mcp(speech_c0), mcp(pause_c0)] for _ in states])))
    # LF0 PDFs: mean, variance, then the weight of the voiced space.
    lf0 = math.log(args.f0)
    lf0s = [lf0] + [0.0] * dynamic + [tiny] * args.windows
    parts.append(("STREAM_PDF[LF0]", pdf_file([[lf0s + [1.0], lf0s + [0.0]] for _ in states])))
    parts.append(("STREAM_TREE[MCP]", (PAUSE_QUESTION + "".join(pause_tree(s, "mcp") for s in states)).encode()))
    parts.append(("STREAM_TREE[LF0]", (PAUSE_QUESTION + "".join(pause_tree(s, "lf0") for s in states)).encode()))

    data = b""
    ranges = {}  # key -> its ranges, in order (a stream's windows share one key)
    for key, blob in parts:
        ranges.setdefault(key, []).append("%d-%d" % (len(data), len(data) + len(blob) - 1))
        data += blob
    positions = ["%s:%s" % (key, ",".join(r)) for key, r in ranges.items()]

    header = [
        "[GLOBAL]",
        "HTS_VOICE_VERSION:1.0",
        "SAMPLING_FREQUENCY:%d" % args.rate,
        "FRAME_PERIOD:%d" % args.period,
        "NUM_STATES:%d" % args.states,
        "NUM_STREAMS:2",
        "STREAM_TYPE:MCP,LF0",
        "FULLCONTEXT_FORMAT:HTS_TS_v1.0",
        "FULLCONTEXT_VERSION:1.0",
        'GV_OFF_CONTEXT:"*-pau+*"',
        "COMMENT:test voice: constant durations, flat spectrum, one pitch",
        "[STREAM]",
        "VECTOR_LENGTH[MCP]:%d" % args.order,
        "VECTOR_LENGTH[LF0]:1",
        "IS_MSD[MCP]:0",
        "IS_MSD[LF0]:1",
        "NUM_WINDOWS[MCP]:%d" % args.windows,
        "NUM_WINDOWS[LF0]:%d" % args.windows,
        "USE_GV[MCP]:0",
        "USE_GV[LF0]:0",
        "OPTION[MCP]:ALPHA=0.42",
        "OPTION[LF0]:",
        "[POSITION]",
    ] + positions + ["[DATA]"]
    return ("\n".join(header) + "\n").encode() + data


def main(argv):
    p = argparse.ArgumentParser(description="Writes a tiny voice file for the synthesiser's tests.")
    p.add_argument("file")
    p.add_argument("--rate", type=int, default=16000, help="sampling rate in Hz")
    p.add_argument("--period", type=int, default=80, help="frame period in samples")
    p.add_argument("--states", type=int, default=3, help="states per phoneme")
    p.add_argument("--frames", type=int, default=4, help="frames per state")
    p.add_argument("--f0", type=float, default=200.0, help="pitch of voiced states in Hz")
    p.add_argument("--gain", type=float, default=1000.0, help="amplitude factor of speech states")
    p.add_argument("--order", type=int, default=4, help="mel-cepstrum coefficients")
    p.add_argument("--windows", type=int, default=1, choices=[1, 2, 3], help="static, delta, delta-delta")
    args = p.parse_args(argv)
    if args.states < 1 or args.frames < 1 or args.order < 1 or args.f0 <= 0 or args.gain <= 0:
        p.error("states, frames, order, f0 and gain must be positive")
    with open(args.file, "wb") as f:
        f.write(voice(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
