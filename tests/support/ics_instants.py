#!/usr/bin/env python3
"""The UTC instants of the events of iCalendar files, read two ways.

Usage: ics_instants.py FILE=ZONE...   (ZONE an IANA zone name)

For each event of each file prints one line:
  FILE<TAB>UTC by the file's own VTIMEZONE<TAB>UTC by ZONE (zoneinfo)
both as YYYYMMDDTHHMMSSZ: the first is what a calendar reader makes of the
file (the icalendar package and the VTIMEZONE block), the second what the
local time of DTSTART means in the real zone. Exit 1 when a file does not
parse or an event has no zone, 2 on usage.
"""
import datetime
import sys
import zoneinfo

import icalendar


def utc_text(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def main(pairs):
    verdict = 0
    for pair in pairs:
        path, _, zone = pair.rpartition("=")
        with open(path, "rb") as f:
            cal = icalendar.Calendar.from_ical(f.read())
        zones = {str(tz["TZID"]): tz.to_tz() for tz in cal.walk("VTIMEZONE")}
        for event in cal.walk("VEVENT"):
            prop = event["DTSTART"]
            start = prop.dt
            tzid = prop.params.get("TZID")
            local = start.replace(tzinfo=None)
            if tzid is None or str(tzid) not in zones:
                sys.stderr.write(f"{path}: DTSTART without a zone of the file\n")
                verdict = 1
                continue
            by_file = zones[str(tzid)].localize(local) if hasattr(zones[str(tzid)], "localize") \
                else local.replace(tzinfo=zones[str(tzid)])
            by_zone = local.replace(tzinfo=zoneinfo.ZoneInfo(zone))
            print(f"{path}\t{utc_text(by_file)}\t{utc_text(by_zone)}")
    return verdict


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write("usage: ics_instants.py FILE=ZONE...\n")
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
