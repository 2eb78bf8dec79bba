#!/usr/bin/python3
"""Reads newton-dock's exports back with parsers of their own (vobject for vCard, icalendar for
iCalendar, the csv module for CSV), rebuilds each entry by the slot map of the README, and
compares it with the JSON dump of the same soup, entry by entry and slot by slot.

  export_check.py names DUMP.json names.vcf names.csv
  export_check.py calendar DUMP.json calendar.ics

Prints each difference and exits 1 when there is one."""
import csv
import datetime
import io
import json
import sys

import icalendar
import vobject

PHONE_KINDS = [  # Newton class (None: a plain string), vCard types, CSV column
    ("workPhone", {"WORK", "VOICE"}, "Work Phone"),
    ("homePhone", {"HOME", "VOICE"}, "Home Phone"),
    ("mobilePhone", {"CELL"}, "Mobile Phone"),
    ("faxPhone", {"WORK", "FAX"}, "Fax"),
    ("homeFaxPhone", {"HOME", "FAX"}, "Home Fax"),
    ("carPhone", {"CAR"}, "Car Phone"),
    ("beeperPhone", {"PAGER"}, "Pager"),
    (None, {"VOICE"}, "Other Phone"),
]
NAMES_TEXT = {"ORG": "company", "TITLE": "title", "NOTE": "notes"}
CSV_TEXT = {"First Name": ("name", "first"), "Last Name": ("name", "last"), "Honorific": ("name", "honorific"),
            "Company": "company", "Title": "title", "Notes": "notes", "Street": "address", "City": "city",
            "Region": "region", "Postal Code": "postal_code", "Country": "country"}
ADDRESS = [("street", "address"), ("city", "city"), ("region", "region"), ("code", "postal_code"),
           ("country", "country")]
EPOCH = datetime.datetime(1904, 1, 1)


def newton_text(text):
    """A parsed text value as the Newton holds it: each line break a carriage return."""
    return text.replace("\r\n", "\r").replace("\n", "\r")


def minutes(value):
    if isinstance(value, datetime.datetime):
        return (value.replace(tzinfo=None) - EPOCH) // datetime.timedelta(minutes=1)
    return (datetime.datetime.combine(value, datetime.time()) - EPOCH) // datetime.timedelta(minutes=1)


def phone(newton_class, number):
    return {"$string": number, "$class": newton_class} if newton_class else number


def merge(entry, kept):
    """Applies kept slots: a frame merges into the frame rebuilt, anything else replaces."""
    if "$frame" in kept:
        kept = kept["$frame"]
    for slot, value in kept.items():
        old = entry.get(slot)
        if isinstance(value, dict) and isinstance(old, dict) and not any(k.startswith("$") for k in value):
            old.update(value)
        else:
            entry[slot] = value


def one_or_list(items):
    return items[0] if len(items) == 1 else items


def text_of(value):
    return ",".join(value) if isinstance(value, list) else value


def card_entry(card):
    entry, mails, kept = {}, [], []
    for line in card.getChildren():
        name = line.name.upper()
        if name == "N":
            frame = {}
            for slot, part in (("first", "given"), ("last", "family"), ("honorific", "prefix")):
                text = text_of(getattr(line.value, part))
                if text:
                    frame[slot] = newton_text(text)
            if frame:
                entry["name"] = frame
        elif name in NAMES_TEXT:
            value = ";".join(line.value) if isinstance(line.value, list) else line.value
            entry[NAMES_TEXT[name]] = newton_text(value)
        elif name == "TEL":
            types = {t.upper() for p in line.params.get("TYPE", []) for t in p.split(",")}
            kinds = [k for k in PHONE_KINDS if k[1] == types]
            entry.setdefault("phones", []).append(phone(kinds[0][0] if kinds else "?", newton_text(line.value)))
        elif name == "EMAIL":
            mails.append(line.value)
        elif name == "ADR":
            for part, slot in ADDRESS:
                text = text_of(getattr(line.value, part))
                if text:
                    entry[slot] = newton_text(text)
        elif name == "BDAY":
            entry["bday"] = minutes(datetime.date.fromisoformat(line.value))
        elif name == "X-NEWTON-SLOT":
            kept.append(json.loads(line.value))
    if mails:
        entry["email"] = one_or_list(mails)
    for k in kept:
        merge(entry, k)
    return entry


def csv_entry(row):
    entry = {}
    for column, slot in CSV_TEXT.items():
        if row.get(column):
            if isinstance(slot, tuple):
                entry.setdefault(slot[0], {})[slot[1]] = row[column]
            else:
                entry[slot] = row[column]
    phones = [phone(kind, n) for kind, _, column in PHONE_KINDS if row.get(column) for n in row[column].split("; ")]
    if phones:
        entry["phones"] = phones
    if row.get("E-mail"):
        entry["email"] = one_or_list(row["E-mail"].split("; "))
    if row.get("Birthday"):
        entry["bday"] = minutes(datetime.date.fromisoformat(row["Birthday"]))
    if row.get("Newton Slots"):
        merge(entry, json.loads(row["Newton Slots"]))
    return entry


def values(event, name):
    found = event.get(name)
    if found is None:
        return []
    return [str(v) for v in found] if isinstance(found, list) else [str(found)]


def event_entry(event):
    start = event.decoded("DTSTART")
    all_day = not isinstance(start, datetime.datetime)
    entry = {"mtgStartDate": minutes(start), "viewStationery": {"$symbol": "event" if all_day else "meeting"}}
    if "DURATION" in event:
        entry["mtgDuration"] = event.decoded("DURATION") // datetime.timedelta(minutes=1)
    if "SUMMARY" in event:
        entry["mtgText"] = newton_text(str(event.get("SUMMARY")))
    for alarm in event.walk("VALARM"):
        entry["mtgAlarm"] = entry["mtgStartDate"] + alarm.decoded("TRIGGER") // datetime.timedelta(minutes=1)
    for kept in values(event, "X-NEWTON-SLOT"):
        merge(entry, json.loads(kept))
    return entry


class Check:
    def __init__(self, dump):
        self.by_id = {e["_uniqueID"]: e for e in dump}
        self.problems = []

    def same(self, what, rebuilt):
        want = self.by_id.get(rebuilt.get("_uniqueID"))
        if want is None:
            self.problems.append(f"{what}: no entry of the dump has the id {rebuilt.get('_uniqueID')}")
        elif rebuilt != want:
            for slot in sorted(set(want) | set(rebuilt)):
                if want.get(slot, "<missing>") != rebuilt.get(slot, "<missing>"):
                    self.problems.append(f"{what} (id {want['_uniqueID']}), slot {slot}: "
                                         f"dump {json.dumps(want.get(slot, '<missing>'), ensure_ascii=False)}, "
                                         f"read back {json.dumps(rebuilt.get(slot, '<missing>'), ensure_ascii=False)}")

    def count(self, what, got, want):
        if got != want:
            self.problems.append(f"{what}: {got} entries read back, {want} expected")


def main(argv):
    with open(argv[2], encoding="utf-8") as f:
        dump = json.load(f)
    check = Check(dump)
    if argv[1] == "names":
        with open(argv[3], encoding="utf-8", newline="") as f:
            cards = list(vobject.readComponents(f.read()))
        for card in cards:
            check.same("vCard", card_entry(card))
        check.count("vCard", len(cards), len(dump))
        with open(argv[4], encoding="utf-8", newline="") as f:
            rows = list(csv.DictReader(io.StringIO(f.read())))
        for row in rows:
            check.same("CSV", csv_entry(row))
        check.count("CSV", len(rows), len(dump))
    else:
        with open(argv[3], "rb") as f:
            events = icalendar.Calendar.from_ical(f.read()).walk("VEVENT")
        for event in events:
            check.same("iCalendar", event_entry(event))
        check.count("iCalendar", len(events), sum(1 for e in dump if isinstance(e.get("mtgStartDate"), int)))
    for p in check.problems:
        print(p)
    print(f"{argv[1]}: {len(dump)} entries in the dump, {len(check.problems)} differences")
    return 1 if check.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
