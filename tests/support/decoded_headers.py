#!/usr/bin/env python3
"""Decoded headers: reads internet messages as a strict reader would and
prints their text headers decoded, one line each, for a test to compare;
each message's lines follow a line "== PATH".

  Subject<TAB>decoded text
  From<TAB>display name<TAB>address      (one line per address; also
                                          Sender, To, Cc, Bcc, Reply-To)
  LONGEST<TAB>bytes of the longest physical header line

Exit 1 (a line on standard error) on a header defect or a message that
does not parse with email.policy.strict, 2 on usage.
"""
import email
import email.policy
import sys

ADDRESS_HEADERS = ("From", "Sender", "To", "Cc", "Bcc", "Reply-To")


def decode(path):
    with open(path, "rb") as f:
        data = f.read()
    head = data.split(b"\n\n", 1)[0].split(b"\r\n\r\n", 1)[0]
    longest = max((len(line.rstrip(b"\r")) for line in head.split(b"\n")), default=0)
    if head.startswith(b"From "):  # the mailbox separator is no header
        data = data[data.index(b"\n") + 1:]
    msg = email.message_from_bytes(data, policy=email.policy.strict)
    out = []
    faults = []
    for name in ("Subject",) + ADDRESS_HEADERS:
        for value in msg.get_all(name) or []:
            for defect in getattr(value, "defects", ()):
                faults.append(f"{name}: {defect!r}")
            if name == "Subject":
                out.append(f"Subject\t{str(value)}")
                continue
            for address in value.addresses:
                out.append(f"{name}\t{address.display_name}\t{address.addr_spec}")
    out.append(f"LONGEST\t{longest}")
    return out, [f"{path}: {fault}" for fault in faults]


def main(paths):
    verdict = 0
    for path in paths:
        out, faults = decode(path)
        if faults:
            sys.stderr.write("\n".join(faults) + "\n")
            verdict = 1
        sys.stdout.write(f"== {path}\n" + "\n".join(out) + "\n")
    return verdict


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write("usage: decoded_headers.py MESSAGE...\n")
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
