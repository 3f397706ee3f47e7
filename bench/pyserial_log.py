#!/usr/bin/python3
# The yardstick of log_cost_bench: the frame logger a hobbyist writes in an
# evening with pyserial. It hunts Halten RS requests (01 03, 15 bytes), keeps
# those whose bytes XOR to zero and writes one line per frame: local ISO
# time, then the bytes in hex. SIGTERM ends it with the file flushed.
import datetime, signal, sys
import serial

signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
port = serial.Serial(sys.argv[1], 1200, timeout=0.5)
out = open(sys.argv[2], "w")
buf = bytearray()
while True:
    buf += port.read(port.in_waiting or 1)
    while True:
        i = buf.find(b"\x01\x03")
        if i < 0 or len(buf) - i < 15:
            del buf[: max(i, len(buf) - 1) if i < 0 else i]
            break
        frame, x = buf[i : i + 15], 0
        for b in frame:
            x ^= b
        if x:
            del buf[: i + 1]
            continue
        out.write(datetime.datetime.now().isoformat() + " " + frame.hex(" ") + "\n")
        del buf[: i + 15]
