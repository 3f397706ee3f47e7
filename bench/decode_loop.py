#!/usr/bin/env python3
"""The Python peer of `dozor --decode FILE` on a frame log (bench/decode_bench).

    decode_loop.py PROTOCOLS.json FRAMES.jsonl

A plain loop as one would write it: json.loads per line, then the same checks
and the same output as Dozor's decoding of a frame log: the key rules of a
frame line, the protocol by name, the hex bytes, the direction (named, or by
the frame's start bytes and length), the checksum, the unmasking and every
field of the protocol's table, one JSON line per frame or error and the end
line. PROTOCOLS.json holds the protocols' tables as the bench exports them
from the programs' registry. Frame logs only (no capture files, no
byte-order mark); exit status 2 after any error line, else 0.
"""
import json
import sys
from functools import reduce
from operator import xor

MAX_LINE = 64 * 1024

# What a frame line's keys must hold, when they are there.
STRING, COUNT, COUNT_OR_NULL, INTEGER_OR_NULL, TAP = range(5)
FRAME_KEYS = [
    ("protocol", STRING, True), ("hex", STRING, True), ("dir", STRING, False),
    ("index", COUNT, False), ("tap", TAP, False), ("reply_to", COUNT_OR_NULL, False),
    ("gap_ms", INTEGER_OR_NULL, False), ("time", STRING, False),
]
MUST_BE = {
    STRING: "строкой", COUNT: "целым числом от 0", COUNT_OR_NULL: "целым числом от 0 или null",
    INTEGER_OR_NULL: "целым числом или null", TAP: "целым числом от 1",
}


def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def holds(value, expect):
    if expect == STRING:
        return isinstance(value, str)
    if expect == COUNT:
        return is_integer(value) and value >= 0
    if expect == COUNT_OR_NULL:
        return value is None or (is_integer(value) and value >= 0)
    if expect == INTEGER_OR_NULL:
        return value is None or is_integer(value)
    return is_integer(value) and value >= 1


def key_fault(line):
    for key, expect, required in FRAME_KEYS:
        if key not in line:
            if required:
                return 'нет поля "%s"' % key
            continue
        if not holds(line[key], expect):
            return 'поле "%s" должно быть %s' % (key, MUST_BE[expect])
    return None


def parse_hex(text):
    """"01 03 0A": two hex digits a byte, one blank between; None otherwise."""
    n = (len(text) + 1) // 3
    if n == 0 or n > 20 or len(text) != 3 * n - 1 or text[2::3] != " " * (n - 1):
        return None
    try:
        return list(bytes.fromhex(text))
    except ValueError:
        return None


def fits(shape, frame, length):
    return shape["length"] == length and frame[:len(shape["start"])] == shape["start"]


def field_reader(row, counter):
    """The row of a field table as a function of the plain frame."""
    first, width, scale = row["byte"], row["width"], row["scale"]
    if "counter_mask" in row:
        table = row["counter_mask"]
        if width == 2:
            return lambda f: (f[first] * 256 + f[first + 1] - table[f[counter] & 0x7F]) * scale
        return lambda f: (f[first] - table[f[counter] & 0x7F]) * scale
    if width == 2:
        return lambda f: (f[first] * 256 + f[first + 1]) * scale
    bits = row["bits"]
    shift = (bits & -bits).bit_length() - 1
    if row["signed"]:
        top = 1 << (bin(bits).count("1") - 1)
        return lambda f: ((((f[first] & bits) >> shift) ^ top) - top) * scale
    return lambda f: ((f[first] & bits) >> shift) * scale


def prepare(protocol):
    for direction in ("request", "response"):
        shape = protocol[direction]
        shape["readers"] = [('"%s":' % row["name"], field_reader(row, shape["counter"])) for row in shape["fields"]]
    return protocol


def hex_text(frame, length):
    return bytes(frame[:length]).hex(" ").upper()


def dump(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def dump_value(value):
    """A key's value as the line passes it on: numbers and null without the
    encoder, which is slow for them."""
    if value is None:
        return "null"
    if is_integer(value):
        return str(value)
    return dump(value)


def main():
    protocols = {p["name"]: prepare(p) for p in json.load(open(sys.argv[1], encoding="utf-8"))}
    # Lines go out a few thousand at a time, not one write each.
    out = []
    frames = errors = 0

    def error(number, reason):
        nonlocal errors
        errors += 1
        out.append(dump({"event": "error", "line": number, "reason": reason}) + "\n")

    with open(sys.argv[2], "rb") as f:
        for number, raw in enumerate(f, 1):
            text = raw[:-1] if raw.endswith(b"\n") else raw
            if len(text) > MAX_LINE:
                error(number, "строка длиннее %d байт" % MAX_LINE)
                continue
            if not text.strip(b" \t\r"):
                continue
            try:
                line = json.loads(text)
            except ValueError:
                line = None
            if not isinstance(line, dict):
                error(number, "строка не объект JSON")
                continue
            if line.get("event") != "frame":
                continue
            fault = key_fault(line)
            if fault:
                error(number, fault)
                continue
            protocol = protocols.get(line["protocol"])
            if protocol is None:
                error(number, 'неизвестный протокол "%s"' % line["protocol"])
                continue
            frame = parse_hex(line["hex"])
            if frame is None:
                error(number, 'нет байтов кадра ("hex")')
                continue
            length = len(frame)
            frame += [0] * (20 - length)
            direction = line.get("dir")
            if direction not in ("request", "response"):
                if fits(protocol["request"], frame, length):
                    direction = "request"
                elif fits(protocol["response"], frame, length):
                    direction = "response"
                else:
                    error(number, "кадр не похож ни на запрос, ни на ответ")
                    continue
            shape = protocol[direction]
            checksum = "null"
            if shape["xor"]:
                checksum = "true" if reduce(xor, frame[:shape["length"]], 0) == 0 else "false"
            plain = frame
            unmask = shape.get("unmask")
            if unmask:
                plain = list(frame)
                mask = frame[unmask["mask_byte"]]
                for i in unmask["bytes"]:
                    plain[i] = (plain[i] - mask) & 0xFF
            fields = ",".join(name + str(read(plain)) for name, read in shape["readers"])
            parts = ['{"event":"frame","line":%d,"index":%d' % (number, line.get("index", frames))]
            if "tap" in line:
                parts.append(',"tap":' + dump_value(line["tap"]))
            parts.append(',"dir":"%s","protocol":"%s","hex":"%s","checksum_ok":%s,"fields":{%s}'
                         % (direction, protocol["log_name"], hex_text(frame, length), checksum, fields))
            if unmask:
                parts.append(',"unmasked":"%s"' % hex_text(plain, length))
            for key in ("reply_to", "gap_ms", "time"):
                if key in line:
                    parts.append(',"%s":%s' % (key, dump_value(line[key])))
            parts.append("}\n")
            out.append("".join(parts))
            frames += 1
            if len(out) >= 4096:
                sys.stdout.write("".join(out))
                out.clear()
    out.append(dump({"event": "end", "frames": frames, "errors": errors}) + "\n")
    sys.stdout.write("".join(out))
    sys.stdout.flush()
    return 2 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
