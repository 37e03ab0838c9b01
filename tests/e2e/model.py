"""A model of what stylebatch does to USERS.BBS, written from the record
layout and the style tables, independent of the program's own code: the six
styles, the record fields, and the texts the program shows."""

import zlib

RECORD_SIZE = 1016
# CONFIG.RA: one record of this size, BasePath a length byte and its text at
# this offset.
CONFIG_RECORD = 6331
BASE_PATH_OFFSET = 995
# (offset of the length byte, width)
FIELDS = {"N": (0, 35), "L": (36, 25), "H": (266, 35)}
FIELD_COLOURS = {"N": 3, "L": 12, "H": 11}


def _letter_table(capitals):
    """Maps every ASCII letter to the capital when it is in `capitals`, else
    to the small letter."""
    table = {}
    for c in range(26):
        upper, lower = 65 + c, 97 + c
        out = upper if chr(upper) in capitals else lower
        table[upper] = table[lower] = out
    return table


_FUN = _letter_table("ACEGIKMOQSUWY")
_ELITE = _letter_table("BCDFGHJKLMNPQRSTVWXZ")
_ELITE2 = _letter_table("AEIOUY")


def _mapped(table):
    return lambda text: bytes(table.get(b, b) for b in text)


fun_text = _mapped(_FUN)
elite_text = _mapped(_ELITE)
elite_text2 = _mapped(_ELITE2)


def upcase_text(text):
    return bytes(b - 32 if 97 <= b <= 122 else b for b in text)


def lower_case_text(text):
    return bytes(b + 32 if 65 <= b <= 90 else b for b in text)


def name_case_text(text):
    out = bytearray(lower_case_text(text))
    capitalise = True
    for i, b in enumerate(out):
        if capitalise and 97 <= b <= 122:
            out[i] = b - 32
            capitalise = False
        elif not capitalise and b == 32:
            capitalise = True
    return bytes(out)


STYLES = {1: fun_text, 2: elite_text, 3: elite_text2, 4: upcase_text,
          5: lower_case_text, 6: name_case_text}


def records(base):
    """The whole records of a base, as bytes objects."""
    whole = len(base) - len(base) % RECORD_SIZE
    return [base[i:i + RECORD_SIZE] for i in range(0, whole, RECORD_SIZE)]


def field(record, letter):
    offset, _ = FIELDS[letter]
    length = record[offset]
    return bytes(record[offset + 1:offset + 1 + length])


def with_field(record, letter, value):
    offset, width = FIELDS[letter]
    value = value[:width]
    out = bytearray(record)
    out[offset] = len(value)
    out[offset + 1:offset + 1 + len(value)] = value
    return bytes(out)


def make_record(name=b"", location=b"", handle=b"", fill=0x5A):
    """A record with the given fields; every other byte is `fill`."""
    record = bytes([fill]) * RECORD_SIZE
    for letter, value in (("N", name), ("L", location), ("H", handle)):
        record = with_field(record, letter, value)
    return record


def restyle(base, passes, fields):
    """The base after the passes: each pass is a transform applied to the
    listed fields of every whole record, in order. A field is read by its
    length byte within its record and stored cut to its width. Bytes after
    the last whole record are kept.

    Each field is taken in turn over the whole base, which gives every
    record its own order of changes: no field's bytes reach an earlier
    field."""
    out = bytearray(base)
    end = len(base) // RECORD_SIZE * RECORD_SIZE
    for transform in passes:
        styled_of = {}
        for letter in fields:
            offset, width = FIELDS[letter]
            room = RECORD_SIZE - offset - 1
            for i in range(offset, end, RECORD_SIZE):
                value = bytes(out[i + 1:i + 1 + min(out[i], room)])
                styled = styled_of.get(value)
                if styled is None:
                    styled = styled_of[value] = transform(value)[:width]
                out[i] = len(styled)
                out[i + 1:i + 1 + len(styled)] = styled
    return bytes(out)


# Code page 437 as shown on the screen: the control codes are glyphs too.
_LOW_GLYPHS = (" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼")


_GLYPHS = {b: _LOW_GLYPHS[b] if b < 32 else "⌂" if b == 127 else bytes([b]).decode("cp437")
           for b in range(256)}


def glyphs(text):
    """The characters a code page 437 byte string shows as."""
    return "".join(map(_GLYPHS.__getitem__, text))


PROGRESS = elite_text(b"Writing RecordNo")
PREP_PROGRESS = fun_text(b" Please wait, reading some info! Reading RecordNo : ")


def progress_line(number, shown_fields):
    """The line StylePass shows for a record: the word, the number and each
    field's new text, in brackets."""
    line = PROGRESS + b" [" + str(number).encode() + b"]"
    for value in shown_fields:
        line += b" [" + value + b"]"
    return line


def config_bytes(base_path, size=CONFIG_RECORD):
    """A CONFIG.RA of `size` bytes whose BasePath is `base_path` (bytes),
    every other byte 0x11; a BasePath longer than the file is cut with it."""
    record = bytearray(b"\x11" * max(size, BASE_PATH_OFFSET + 1 + len(base_path)))
    record[BASE_PATH_OFFSET] = len(base_path)
    record[BASE_PATH_OFFSET + 1:BASE_PATH_OFFSET + 1 + len(base_path)] = base_path
    return bytes(record[:size])


def board_config(directory):
    """A CONFIG.RA whose BasePath names `directory` (a host path)."""
    return config_bytes(directory.encode() + b"\\")


# The undo record a pass keeps (NAMESMITH_UNDO), read from the format the
# manual page styleundo(1) gives, independently of the programs' reader.
UNDO_MAGIC = b"Namesmith undo record 1\r\n\x1a"
UNDO_FIELDS = "NLH"


def _number(data, at, size):
    if at + size > len(data):
        raise ValueError("cut short at byte %d" % at)
    return int.from_bytes(data[at:at + size], "little")


def read_undo(data):
    """The record's header (a dict), its changes as (record number, field
    letter, bytes before, bytes after) in the order the pass made them, and
    whether it has its end. Raises ValueError for a record that is not
    whole: what the tally counts must be there and check out, and past it
    one block at most, whole or cut short."""
    if not data.startswith(UNDO_MAGIC):
        raise ValueError("no magic")
    at = len(UNDO_MAGIC)
    counted, sealed = _number(data, at, 8), _number(data, at + 8, 4)
    if _number(data, at + 12, 4) != zlib.crc32(data[at:at + 12]) or counted > len(data):
        raise ValueError("tally")
    at += 16
    header, changes, ended = None, [], False
    while at < len(data):
        if len(data) - at < 12 or at + 12 + _number(data, at + 4, 4) > len(data):
            if at < counted:
                raise ValueError("a counted block cut short")
            break  # the block a killed pass was writing
        length = _number(data, at + 4, 4)
        block = data[at:at + 8 + length]
        if _number(data, at + 8 + length, 4) != zlib.crc32(block):
            raise ValueError("checksum at byte %d" % at)
        tag, body = block[:4], block[8:]
        if tag == b"HEAD":
            layout = [(_number(body, 4 + 3 * i, 2), body[6 + 3 * i]) for i in range(3)]
            if _number(body, 0, 4) != RECORD_SIZE or layout != [FIELDS[f] for f in UNDO_FIELDS]:
                raise ValueError("layout")
            header = {"volume": _number(body, 13, 8), "index": _number(body, 21, 8),
                      "size": _number(body, 29, 8), "began_ns": _number(body, 37, 8)}
            n = _number(body, 45, 2)
            header["base"] = body[47:47 + n]
            m = _number(body, 47 + n, 2)
            header["made_by"] = body[49 + n:49 + n + m]
        elif tag == b"RUN ":
            count, i = _number(body, 1, 4), 5
            for _ in range(count):
                number, letter, n = _number(body, i, 8), UNDO_FIELDS[body[i + 8]], body[i + 9]
                changes.append((number, letter, body[i + 10:i + 10 + n],
                                body[i + 10 + n:i + 10 + 2 * n]))
                i += 10 + 2 * n
        elif tag == b"END ":
            ended = True
        else:
            raise ValueError("tag %r" % tag)
        at += 12 + length
    if header is None or (sealed and not ended):
        raise ValueError("no header, or an end its tally counts is not there")
    return header, changes, ended


def replay_undo(base, changes):
    """The base with each change's bytes after laid over it, in order: what
    the pass's stores made of the fields it changed."""
    out = bytearray(base)
    for number, letter, _, after in changes:
        at = number * RECORD_SIZE + FIELDS[letter][0]
        out[at:at + len(after)] = after
    return bytes(out)
