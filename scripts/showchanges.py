#!/usr/bin/env python3
"""Shows what a run did to a user base: the Name, Location and Handle of
every record that changed, before and after, and whether any other byte
changed.

    showchanges.py BEFORE AFTER
"""
import sys

RECORD = 1016
FIELDS = (("Name", 0, 35), ("Location", 36, 25), ("Handle", 266, 35))


def field(record, offset, width):
    length = min(record[offset], width)
    return record[offset + 1:offset + 1 + length].decode("cp437")


def main(before_path, after_path):
    with open(before_path, "rb") as f:
        before = f.read()
    with open(after_path, "rb") as f:
        after = f.read()
    if len(before) != len(after):
        print(f"The user base changed size: {len(before)} bytes before, {len(after)} after.")
    count = min(len(before), len(after)) // RECORD
    changed_records = 0
    other_bytes = 0
    for name, offset, width in FIELDS:
        lines = []
        for n in range(count):
            old = before[n * RECORD:(n + 1) * RECORD]
            new = after[n * RECORD:(n + 1) * RECORD]
            a, b = field(old, offset, width), field(new, offset, width)
            if a != b:
                lines.append(f"  {n:3}  {a:<{width}}  {b}")
        if lines:
            print(f"{name}, record: before, after")
            print("\n".join(lines))
    for n in range(count):
        old = before[n * RECORD:(n + 1) * RECORD]
        new = after[n * RECORD:(n + 1) * RECORD]
        if old == new:
            continue
        changed_records += 1
        outside = bytearray(old), bytearray(new)
        # A field's length byte and its characters may change; its unused
        # tail and every byte between the fields must not.
        for _, offset, width in FIELDS:
            end = offset + 1 + min(max(old[offset], new[offset]), width)
            for record in outside:
                record[offset:end] = bytes(end - offset)
        other_bytes += sum(x != y for x, y in zip(*outside))
    print(f"{changed_records} of {count} records changed; "
          f"{other_bytes} bytes outside the texts of the Name, Location and Handle changed.")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
