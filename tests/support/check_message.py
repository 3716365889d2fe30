#!/usr/bin/env python3
"""Message checker: judges an internet message file as a strict reader would.

Parses each file with email.policy.strict and fails (exit 1, one line per
fault on standard error) on any defect of any part, on defects of the
From, Sender, To, Cc, Date or Message-ID headers, or on a leaf part whose
content cannot be decoded. Exit 0 when every file passes, 2 on usage.
"""
import email
import email.policy
import sys

CHECKED_HEADERS = ("From", "Sender", "To", "Cc", "Date", "Message-ID")


def check(path):
    faults = []
    with open(path, "rb") as f:
        data = f.read()
    try:
        msg = email.message_from_bytes(data, policy=email.policy.strict)
    except Exception as exc:  # strict policy raises on the first defect
        return [f"{path}: does not parse: {exc!r}"]
    for part in msg.walk():
        for defect in part.defects:
            faults.append(f"{path}: part {part.get_content_type()}: {defect!r}")
    for name in CHECKED_HEADERS:
        try:
            values = msg.get_all(name) or []
        except Exception as exc:
            faults.append(f"{path}: header {name}: {exc!r}")
            continue
        for value in values:
            for defect in getattr(value, "defects", ()):
                faults.append(f"{path}: header {name}: {defect!r}")
    for part in msg.walk():
        if part.is_multipart():
            continue
        try:
            part.get_content()
        except Exception as exc:
            faults.append(f"{path}: part {part.get_content_type()}: content: {exc!r}")
    return faults


def main(argv):
    if len(argv) < 2:
        print("usage: check_message.py FILE...", file=sys.stderr)
        return 2
    faults = []
    for path in argv[1:]:
        faults.extend(check(path))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
