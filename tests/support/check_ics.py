#!/usr/bin/env python3
"""Reads an iCalendar file with python3-icalendar (an independent reader)
and prints what the tests compare, one fact a line:
  calendars N
  zone TZID
  component NAME
  summary TEXT            (repr of the value as read back)
  location TEXT / categories TEXT / attendee CN ADDRESS
  attach FILENAME HEX     (the decoded bytes in hex)
Exit status 1 when the file does not parse or holds more than one calendar.
"""
import sys

import icalendar

data = open(sys.argv[1], 'rb').read()
try:
    calendars = icalendar.Calendar.from_ical(data, multiple=True)
except Exception as e:  # noqa: BLE001
    print('parse error: %s' % e)
    sys.exit(1)
print('calendars %d' % len(calendars))
for cal in calendars:
    for part in cal.walk():
        if part.name == 'VTIMEZONE':
            print('zone %s' % part.get('TZID'))
        elif part.name in ('VEVENT', 'VTODO', 'VJOURNAL'):
            print('component %s' % part.name)
            if 'SUMMARY' in part:
                print('summary %r' % str(part['SUMMARY']))
            if 'LOCATION' in part:
                print('location %r' % str(part['LOCATION']))
            if 'CATEGORIES' in part:
                print('categories %r' % [str(c) for c in part['CATEGORIES'].cats])
            attendees = part.get('ATTENDEE', [])
            if not isinstance(attendees, list):
                attendees = [attendees]
            for a in attendees:
                print('attendee %r %s %s' % (a.params.get('CN'), a.params.get('ROLE'), str(a)))
            attaches = part.get('ATTACH', [])
            if not isinstance(attaches, list):
                attaches = [attaches]
            for a in attaches:
                value = icalendar.vBinary.from_ical(str(a)) if a else b''
                print('attach %s %s' % (a.params.get('X-FILENAME'), value.hex()))
sys.exit(0 if len(calendars) == 1 else 1)
