#!/usr/bin/env python3
"""A voice-radio server for the voice radio's tests: an IAX2 peer on 127.0.0.1 and a free
port, written from RFC 5456 for these tests alone.

It registers users and answers calls with an MD5 challenge (the password is its --password),
accepts Speex, answers, and sends one text frame on each call. Everything it sees is printed
on stdout, one line a frame, flushed at once:

    PORT <port>
    REG <user> <ok|bad>
    NEW called=<n> calling_number=<n> calling_name=<n> format=0x<f> capability=0x<c> username=<u>
    AUTH <ok|bad>
    PASSWORD <password>       (only if a client sent it in the clear)
    ANSWERED <call>
    SPOKE <call>              (with --voice: 25 frames of a tone sent)
    HANGUP <call>
    VOICE <call>

It ends by itself after --seconds (default 60).
"""
import argparse
import hashlib
import math
import select
import socket
import struct
import sys
import time

IAX, CONTROL, TEXT, VOICE = 6, 4, 7, 2
NEW, PING, PONG, ACK, HANGUP, ACCEPT, AUTHREQ, AUTHREP = 1, 2, 3, 4, 5, 7, 8, 9
REGREQ, REGAUTH, REGACK, REGREJ = 0x0D, 0x0E, 0x0F, 0x10
IE_CALLED, IE_CALLING_NUMBER, IE_CALLING_NAME, IE_USERNAME = 1, 2, 4, 6
IE_CAPABILITY, IE_FORMAT, IE_AUTHMETHODS, IE_CHALLENGE, IE_MD5, IE_REFRESH = 8, 9, 0x0E, 0x0F, 0x10, 0x13
CHALLENGE = b"314159265"


def say(line):
    print(line, flush=True)


def ies(items):
    out = b""
    for kind, data in items:
        out += bytes([kind, len(data)]) + data
    return out


def mulaw(sample):
    """G.711 mu-law code of a 16-bit sample."""
    sign = 0x80 if sample < 0 else 0
    sample = min(abs(sample), 32635) + 0x84
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    return ~(sign | exponent << 4 | (sample >> (exponent + 3)) & 0x0F) & 0xFF


def tone_frames(count):
    frames = []
    for f in range(count):
        frames.append(bytes(mulaw(int(12000 * math.sin(2 * math.pi * 400 * (f * 160 + i) / 8000)))
                            for i in range(160)))
    return frames


def parse_ies(data):
    found, at = {}, 0
    while at + 2 <= len(data):
        kind, size = data[at], data[at + 1]
        found[kind] = data[at + 2:at + 2 + size]
        at += 2 + size
    return found


class Session:
    def __init__(self, ours, theirs, address):
        self.ours, self.theirs, self.address = ours, theirs, address
        self.oseq, self.iseq = 0, 0
        self.start = time.monotonic()


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--password", default="secret")
    options.add_argument("--seconds", type=float, default=60)
    options.add_argument("--plaintext", action="store_true", help="offer plain-text authentication only")
    options.add_argument("--voice", action="store_true", help="speak half a second of a tone in mu-law")
    options.add_argument("--refresh", type=int, default=60, help="seconds a registration stands")
    args = options.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    say("PORT %d" % sock.getsockname()[1])
    sessions, next_call = {}, 100
    expected = hashlib.md5(CHALLENGE + args.password.encode()).hexdigest().encode()
    end = time.monotonic() + args.seconds

    def send(s, kind, subclass, payload=b"", reliable=True, ts=None):
        stamp = ts if ts is not None else int((time.monotonic() - s.start) * 1000) + 1
        header = struct.pack(">HHIBBBB", 0x8000 | s.ours, s.theirs, stamp, s.oseq, s.iseq, kind, subclass)
        if reliable:
            s.oseq = (s.oseq + 1) & 0xFF
        sock.sendto(header + payload, s.address)

    while time.monotonic() < end:
        ready, _, _ = select.select([sock], [], [], 0.2)
        if not ready:
            continue
        data, address = sock.recvfrom(4096)
        if len(data) < 4:
            continue
        if not data[0] & 0x80:
            call = struct.unpack(">H", data[:2])[0]
            say("VOICE %d" % call)
            continue
        if len(data) < 12:
            continue
        src, dst, stamp, oseq, iseq, kind, subclass = struct.unpack(">HHIBBBB", data[:12])
        src &= 0x7FFF
        dst &= 0x7FFF
        key = (address, src)
        s = sessions.get(key)
        if s is None:
            next_call += 1
            s = sessions[key] = Session(next_call, src, address)
        if kind == IAX and subclass == ACK:
            continue
        if oseq != s.iseq:
            send(s, IAX, ACK, reliable=False, ts=stamp)  # a copy of one seen before
            continue
        s.iseq = (s.iseq + 1) & 0xFF
        send(s, IAX, ACK, reliable=False, ts=stamp)
        body = parse_ies(data[12:]) if kind == IAX else {}
        if kind == IAX and subclass == REGREQ:
            user = body.get(IE_USERNAME, b"").decode()
            if IE_MD5 not in body:
                send(s, IAX, REGAUTH, ies([(IE_AUTHMETHODS, b"\x00\x02"), (IE_CHALLENGE, CHALLENGE),
                                           (IE_USERNAME, user.encode())]))
            elif body[IE_MD5] == expected:
                say("REG %s ok" % user)
                send(s, IAX, REGACK, ies([(IE_USERNAME, user.encode()), (IE_REFRESH, struct.pack(">H", args.refresh))]))
            else:
                say("REG %s bad" % user)
                send(s, IAX, REGREJ)
        elif kind == IAX and subclass == NEW:
            say("NEW called=%s calling_number=%s calling_name=%s format=0x%x capability=0x%x username=%s" % (
                body.get(IE_CALLED, b"").decode(), body.get(IE_CALLING_NUMBER, b"").decode(),
                body.get(IE_CALLING_NAME, b"").decode(),
                struct.unpack(">I", body.get(IE_FORMAT, b"\0\0\0\0"))[0],
                struct.unpack(">I", body.get(IE_CAPABILITY, b"\0\0\0\0"))[0],
                body.get(IE_USERNAME, b"").decode()))
            methods = b"\x00\x01" if args.plaintext else b"\x00\x02"
            send(s, IAX, AUTHREQ, ies([(IE_AUTHMETHODS, methods), (IE_CHALLENGE, CHALLENGE),
                                       (IE_USERNAME, body.get(IE_USERNAME, b""))]))
        elif kind == IAX and subclass == AUTHREP:
            if 7 in body:  # the password itself
                say("PASSWORD %s" % body[7].decode())
            good = body.get(IE_MD5) == expected
            say("AUTH %s" % ("ok" if good else "bad"))
            if not good:
                send(s, IAX, HANGUP)
                continue
            send(s, IAX, ACCEPT, ies([(IE_FORMAT, struct.pack(">I", 0x4 if args.voice else 0x200))]))
            send(s, CONTROL, 4)  # ANSWER
            send(s, TEXT, 0, b"Frankfurt Tower\x07, go ahead\n\0")
            say("ANSWERED %d" % s.theirs)
            if args.voice:
                frames = tone_frames(25)
                send(s, VOICE, 0x4, frames[0])  # the first voice frame is a full one
                for n, frame in enumerate(frames[1:], 1):
                    sock.sendto(struct.pack(">HH", s.ours, (n * 20 + 1) & 0xFFFF) + frame, s.address)
                say("SPOKE %d" % s.theirs)
        elif kind == IAX and subclass == HANGUP:
            say("HANGUP %d" % s.theirs)
            del sessions[key]
        elif kind == IAX and subclass == PING:
            send(s, IAX, PONG, ts=stamp)
        elif kind == VOICE:
            say("VOICE %d" % s.theirs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
