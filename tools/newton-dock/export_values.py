#!/usr/bin/env python3
"""Reads exports of newton-dock with parsers of their own (vobject, icalendar, csv, json) and
prints their values as one JSON list, sorted, without what a device sets itself (ids, stamps):
  export_values.py vcard|ical|csv|json|text FILE
Two exports hold the same values exactly when the two outputs are equal."""
import csv
import json
import sys


def vcard_values(text):
    import vobject
    out = []
    for card in vobject.readComponents(text):
        values = {}
        for child in card.getChildren():
            name = child.name.upper()
            if name in ("VERSION", "PRODID", "UID", "REV"):
                continue
            value = child.value
            if name == "N":
                value = [value.family, value.given, value.additional, value.prefix, value.suffix]
            elif name == "ADR":
                value = [value.box, value.extended, value.street, value.city, value.region, value.code, value.country]
            elif not isinstance(value, str):
                value = str(value)
            types = sorted(t.upper() for t in child.params.get("TYPE", []))
            values.setdefault(name, []).append([types, value])
        out.append({k: sorted(v, key=json.dumps) for k, v in values.items()})
    return out


def ical_values(text):
    import icalendar
    out = []
    for event in icalendar.Calendar.from_ical(text).walk("VEVENT"):
        values = {}
        for name, value in event.property_items(recursive=False):
            if name in ("BEGIN", "END", "UID", "DTSTAMP"):
                continue
            if hasattr(value, "dt"):
                value = value.dt.isoformat() if hasattr(value.dt, "isoformat") else str(value.dt)
            elif hasattr(value, "to_ical"):
                value = value.to_ical().decode()
            values.setdefault(name, []).append(str(value))
        values["alarms"] = sorted(
            str(alarm.decoded("TRIGGER")) + " " + str(alarm.get("ACTION")) + " " + str(alarm.get("DESCRIPTION"))
            for alarm in event.walk("VALARM"))
        out.append(values)
    return out


def csv_values(text):
    rows = list(csv.reader(text.splitlines()))
    return [dict(zip(rows[0], row)) for row in rows[1:]]


def json_values(text):
    # Where export found a note, and the device's own bookkeeping, which a new device gives anew.
    def values(note):
        out = {k: v for k, v in note.items() if k not in ("id", "store")}
        if isinstance(out.get("entry"), dict):
            out["entry"] = {k: v for k, v in out["entry"].items() if k not in ("_uniqueID", "_modTime")}
        return out
    return [values(note) for note in json.loads(text)]


def text_values(text):
    return [part for part in text.split("\n== ") if part.strip()]


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    reader = {"vcard": vcard_values, "ical": ical_values, "csv": csv_values, "json": json_values, "text": text_values}[kind]
    print(json.dumps(sorted(reader(text), key=lambda v: json.dumps(v, sort_keys=True)), indent=1, sort_keys=True,
                     ensure_ascii=False))


if __name__ == "__main__":
    main()
