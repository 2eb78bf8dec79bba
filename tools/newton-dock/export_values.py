#!/usr/bin/env python3
"""Reads exports of newton-dock with parsers of their own (vobject, icalendar, csv, json) and
prints their values as one JSON list, sorted, without what a device sets itself (ids, stamps):
  export_values.py vcard|ical|csv|json|text FILE
Two exports hold the same values exactly when the two outputs are equal."""
import csv
import io
import json
import sys

DEVICE_OWN = ("_uniqueID", "_modTime")  # the device's bookkeeping, which a new device gives anew


def kept_slots(texts):
    """The slots export kept whole (X-NEWTON-SLOT lines, the Newton Slots column), as one sorted
    JSON text, without the device's own; None when nothing else is kept."""
    merged = {}
    for text in texts:
        merged.update({k: v for k, v in json.loads(text).items() if k not in DEVICE_OWN})
    return json.dumps(merged, sort_keys=True, ensure_ascii=False) if merged else None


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
        slots = kept_slots(v for _, v in values.pop("X-NEWTON-SLOT", []))
        if slots:
            values["X-NEWTON-SLOT"] = [[[], slots]]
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
        slots = kept_slots(values.pop("X-NEWTON-SLOT", []))
        if slots:
            values["X-NEWTON-SLOT"] = [slots]
        values["alarms"] = sorted(
            str(alarm.decoded("TRIGGER")) + " " + str(alarm.get("ACTION")) + " " + str(alarm.get("DESCRIPTION"))
            for alarm in event.walk("VALARM"))
        out.append(values)
    return out


def csv_values(text):
    rows = list(csv.reader(io.StringIO(text, newline="")))
    out = []
    for row in rows[1:]:
        values = dict(zip(rows[0], row))
        if values.get("Newton Slots"):
            values["Newton Slots"] = kept_slots([values["Newton Slots"]]) or ""
        out.append(values)
    return out


def json_values(text):
    # Where export found a note, and the device's own bookkeeping, which a new device gives anew.
    def values(note):
        out = {k: v for k, v in note.items() if k not in ("id", "store")}
        if isinstance(out.get("entry"), dict):
            out["entry"] = {k: v for k, v in out["entry"].items() if k not in DEVICE_OWN}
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
