// iCalendar events to Calendar entries. The Newton keeps local wall-clock times: floating times
// and dates are taken as they are, UTC times and times of a zone the file defines (VTIMEZONE)
// become this computer's local time.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "content_lines.h"
#include "export.h"
#include "import_formats.h"
#include "slot_map.h"

namespace dock {

namespace {

// Turns the VEVENTs of parsed calendars into Calendar entries, refusing an event that cannot be
// carried without stopping the others. ReadIcal first collects a calendar's VTIMEZONEs as Zone
// objects and only then runs EventReader over its events, so a definition may also stand after its
// users. Date texts become a When through ParseWhen; Convert turns that into local minutes, with
// Zone::OffsetAt as the step from a zone's wall clock to UTC. A zone that cannot be read is put
// aside with its reason, which is told when an event names it.
struct When {
  bool date_only = false;
  bool utc = false;
  int y = 0;
  unsigned mo = 0, d = 0;
  int h = 0, mi = 0, s = 0;
  int64_t Wall() const { return NewtonMinutesOf(y, mo, d, h, mi); }  // as written, in minutes
};

// Reads exactly n decimal digits at `at`. *v is written on success only, which ParseWhen relies
// on: missing seconds leave s at 0.
bool Digits(const std::string& t, size_t at, size_t n, int* v) {
  if (at + n > t.size()) return false;
  int x = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    x = x * 10 + (t[i] - '0');
  }
  *v = x;
  return true;
}

// "20240501", "20240501T123000", "20240501T123000Z" (dashes and colons are tolerated).
bool ParseWhen(std::string t, When* w) {
  t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '-' || c == ':' || c == ' '; }), t.end());
  int mo = 0, d = 0;
  if (!Digits(t, 0, 4, &w->y) || !Digits(t, 4, 2, &mo) || !Digits(t, 6, 2, &d)) return false;
  w->mo = static_cast<unsigned>(mo), w->d = static_cast<unsigned>(d);
  if (w->y < 1904 || w->y > 2150 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  if (t.size() == 8) {
    w->date_only = true;
    return true;
  }
  if (t[8] != 'T' || !Digits(t, 9, 2, &w->h) || !Digits(t, 11, 2, &w->mi)) return false;
  size_t at = 13;
  // Seconds are optional: in 20240501T1230Z the digits fail at the Z, `at` stays 13 and the Z is
  // found there. Seconds are range-checked but never reach Wall().
  if (Digits(t, 13, 2, &w->s)) at = 15;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) w->utc = true, ++at;
  return at == t.size() && w->h < 24 && w->mi < 60 && w->s < 61;
}

// "+0100", "-0500", "+053000" as minutes east of UTC.
bool ParseOffset(const std::string& t, int* minutes) {
  int h = 0, m = 0;
  if (t.size() < 5 || (t[0] != '+' && t[0] != '-') || !Digits(t, 1, 2, &h) || !Digits(t, 3, 2, &m)) return false;
  *minutes = (t[0] == '-' ? -1 : 1) * (h * 60 + m);
  return h < 24 && m < 60;
}

// "-PT15M", "P1D", "PT1H30M", "P2W" as minutes.
bool ParseDuration(const std::string& t, int64_t* minutes) {
  // PT1H30M adds 1 * 60 and 30 to give 90; -PT15M gives -15. Only whole minutes count, so PT90S
  // gives 1.
  size_t i = 0;
  int sign = 1;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
  if (i >= t.size() || t[i++] != 'P') return false;
  int64_t total = 0;
  bool time = false, any = false;
  while (i < t.size()) {
    // The T decides what M means: minutes after it, while before it (months) the value is refused.
    if (t[i] == 'T') {
      time = true;
      ++i;
      continue;
    }
    // At most nine digits are taken, which keeps n and its products far from overflow. A tenth
    // digit is then read as the unit and fails.
    int64_t n = 0;
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 9) n = n * 10 + (t[i++] - '0');
    if (i == start || i >= t.size()) return false;
    char unit = t[i++];
    if (unit == 'W' && !time) total += n * 7 * 1440;
    else if (unit == 'D' && !time) total += n * 1440;
    else if (unit == 'H' && time) total += n * 60;
    else if (unit == 'M' && time) total += n;
    else if (unit == 'S' && time) total += n / 60;
    else return false;
    // A bare P or PT has no number and unit, so it is refused rather than read as zero.
    any = true;
  }
  *minutes = sign * total;
  return any;
}

// One STANDARD or DAYLIGHT part of a VTIMEZONE.
struct Observance {
  When start;
  int from = 0, to = 0;
  int month = 0, week = 0, weekday = -1;  // a yearly rule: the week-th (or -1: last) weekday of month
  int until_year = 9999;
  std::vector<When> dates;  // RDATE
};

// Day 0 gives 5, Friday. 2024-03-01 is day 43890, a multiple of 7, so it is a Friday too. The
// first + 7 keeps the result in 0 to 6 for days before 1904.
int Weekday(int y, unsigned m, unsigned d) {
  int64_t days = NewtonMinutesOf(y, m, d, 0, 0) / 1440;  // 1904-01-01 was a Friday
  return static_cast<int>(((days % 7) + 7 + 5) % 7);     // 0 Sunday
}

unsigned DaysIn(int y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// The observance's onsets in `year`, as wall-clock minutes of the time before it.
std::vector<int64_t> Onsets(const Observance& o, int year) {
  std::vector<int64_t> out;
  if (o.month > 0 && year >= o.start.y && year <= o.until_year) {
    unsigned day = 0;
    if (o.week > 0) {
      // Second Sunday of March 2024: the 1st is a Friday (5), (0 - 5 + 7) % 7 = 2 days on is the
      // first Sunday, the 3rd, and one week more gives the 10th.
      int first = Weekday(year, static_cast<unsigned>(o.month), 1);
      day = static_cast<unsigned>(1 + (o.weekday - first + 7) % 7 + 7 * (o.week - 1));
    } else {
      // Counted back from the month's end. Last Sunday of October 2024: the 31st is a Thursday
      // (4), so 31 - 4 - 0 gives the 27th.
      unsigned last = DaysIn(year, static_cast<unsigned>(o.month));
      int wd = Weekday(year, static_cast<unsigned>(o.month), last);
      day = last - static_cast<unsigned>((wd - o.weekday + 7) % 7) - 7 * static_cast<unsigned>(-o.week - 1);
    }
    // A fifth weekday that the month lacks gives no onset that year. Counting back too far wraps
    // the unsigned day to a huge number, which the upper bound drops as well.
    if (day >= 1 && day <= DaysIn(year, static_cast<unsigned>(o.month)))
      out.push_back(NewtonMinutesOf(year, static_cast<unsigned>(o.month), day, o.start.h, o.start.mi));
  } else if (o.start.y == year) {
    out.push_back(o.start.Wall());
  }
  for (const When& w : o.dates)
    if (w.y == year) out.push_back(w.Wall());
  return out;
}

// Holds the offset changes of one VTIMEZONE and answers which offset is in force at a wall-clock
// time. Read appends to parts_ and must succeed before OffsetAt is called, since OffsetAt takes
// parts_.front(); use a fresh Zone for each definition.
class Zone {
 public:
  // False (and `why`) when the definition cannot be used.
  bool Read(const Component& c, std::string* why) {
    for (const Component& part : c.children) {
      if (part.name != "STANDARD" && part.name != "DAYLIGHT") continue;
      Observance o;
      bool have_start = false, have_to = false;
      for (const ContentLine& l : part.props) {
        if (l.name == "DTSTART") have_start = ParseWhen(l.value, &o.start);
        else if (l.name == "TZOFFSETFROM") ParseOffset(l.value, &o.from);
        else if (l.name == "TZOFFSETTO") have_to = ParseOffset(l.value, &o.to);
        else if (l.name == "RDATE")
          for (const std::string& v : SplitEscaped(l.value, ',')) {
            When w;
            if (ParseWhen(v, &w)) o.dates.push_back(w);
          }
        else if (l.name == "RRULE" && !ReadRule(l.value, &o)) return *why = "its rule " + l.value + " is not a yearly one", false;
      }
      if (!have_start || !have_to) return *why = "a part without DTSTART or TZOFFSETTO", false;
      parts_.push_back(o);
    }
    if (parts_.empty()) return *why = "it has no STANDARD or DAYLIGHT part", false;
    return true;
  }

  // Minutes east of UTC at the wall-clock time `wall`.
  int OffsetAt(int64_t wall, int year) const {
    // The latest onset at or before `wall` wins. The year before is searched too, because in
    // January the change in force is usually one from last year.
    int64_t best = INT64_MIN;
    int offset = parts_.front().from;
    int64_t earliest = INT64_MAX;
    for (const Observance& o : parts_) {
      for (int y : {year - 1, year}) {
        for (int64_t onset : Onsets(o, y)) {
          // Onsets are in the clock of the time before them. For a change back at 02:00, a 01:30
          // that occurs twice lies before the onset and keeps the summer offset; a 02:30 skipped
          // in spring lies after it and gets the new one.
          if (onset <= wall && onset > best) best = onset, offset = o.to;
          if (onset < earliest) earliest = onset;
        }
      }
    }
    return offset;
  }

 private:
  // Accepts rules such as FREQ=YEARLY;BYMONTH=3;BYDAY=2SU, with the parts in any order. A key that
  // Onsets could not follow, such as COUNT or an INTERVAL of 2, fails the rule.
  static bool ReadRule(const std::string& rule, Observance* o) {
    bool yearly = false;
    for (const std::string& part : SplitEscaped(rule, ';')) {
      size_t eq = part.find('=');
      if (eq == std::string::npos) return false;
      std::string k = Upper(part.substr(0, eq)), v = Upper(part.substr(eq + 1));
      if (k == "FREQ") {
        yearly = v == "YEARLY";
      } else if (k == "BYMONTH") {
        o->month = std::atoi(v.c_str());
      } else if (k == "BYDAY") {
        static const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
        if (v.size() < 2) return false;
        std::string day = v.substr(v.size() - 2), n = v.substr(0, v.size() - 2);
        for (int i = 0; i < 7; ++i)
          if (day == kDays[i]) o->weekday = i;
        o->week = n.empty() ? 1 : std::atoi(n.c_str());
      } else if (k == "UNTIL") {
        When w;
        if (ParseWhen(v, &w)) o->until_year = w.y;
      } else if (k != "INTERVAL" || v != "1") {
        if (k != "WKST") return false;
      }
    }
    return yearly && o->month >= 1 && o->month <= 12 && o->weekday >= 0 && o->week != 0 && o->week >= -5 && o->week <= 5;
  }

  std::vector<Observance> parts_;
};

// Reads the events of one calendar. It keeps references to the file name and both zone maps, which
// must outlive it and be filled before Read is called.
class EventReader {
 public:
  EventReader(const std::string& file, const std::map<std::string, Zone>& zones, const std::map<std::string, std::string>& bad_zones,
              ImportRead* out)
      : file_(file), zones_(zones), bad_zones_(bad_zones), out_(out) {}

  void Read(const Component& c) {
    line_ = c.line;
    if (const Component* f = FirstFault(c)) return Refuse(f->fault_line, f->fault);
    Meeting m;
    const ContentLine* start = nullptr;
    const ContentLine* end = nullptr;
    // Below zero means no DURATION was given; a given one may be zero but not negative.
    int64_t duration = -1;
    std::vector<std::pair<int, std::string>> kept;  // X-NEWTON-SLOT texts, with their lines
    static const std::set<std::string> ignored = {"UID", "DTSTAMP", "CREATED", "LAST-MODIFIED", "SEQUENCE", "TRANSP"};
    bool has_summary = false;
    for (const ContentLine& l : c.props) m.exported = m.exported || l.name == slots::kStoreProperty || l.name == slots::kSlotProperty;
    for (const ContentLine& l : c.props) {
      if (ignored.count(l.name)) continue;
      if (l.name == "DTSTART") {
        start = &l;
      } else if (l.name == "DTEND") {
        end = &l;
      } else if (l.name == "DURATION") {
        if (!ParseDuration(l.value, &duration) || duration < 0) return Refuse(l.line, "its DURATION " + l.value + " cannot be read");
      } else if (l.name == "SUMMARY") {
        std::string text, why;
        if (!DecodeValue(l, &text, &why)) return Refuse(l.line, "its SUMMARY cannot be read: " + why);
        if (text.size() > kMaxImportText) return Refuse(l.line, "its SUMMARY is too long");
        m.text = Unescape(text);
        has_summary = true;
      } else if (l.name == slots::kSlotProperty) {
        std::string text, why;
        if (!DecodeValue(l, &text, &why)) return Refuse(l.line, "its " + l.name + " cannot be read: " + why);
        kept.emplace_back(l.line, Unescape(text));
      } else if (l.name == slots::kStoreProperty) {
        // The store the event came from; import adds to the store it is given.
      } else if (l.name == "RRULE" || l.name == "RDATE" || l.name == "EXDATE") {
        // The first occurrence alone would pass for the whole series, so the event is refused, not
        // shortened.
        return Refuse(l.line, "it repeats (" + l.name + "), and repeating events are not imported");
      } else {
        out_->LeaveOut(file_, l.name + " of an event", l.line);
      }
    }
    if (!start) return Refuse(c.line, "it has no start (DTSTART)");
    When s;
    if (!Convert(*start, &m.start, &s)) return;
    m.all_day = s.date_only;
    // DTEND goes before DURATION when both are present. An all-day event from 20240501 to 20240502
    // gives 1440, one day.
    if (end) {
      When e;
      int64_t end_minutes = 0;
      if (!Convert(*end, &end_minutes, &e)) return;
      if (end_minutes < m.start) return Refuse(end->line, "it ends before it starts");
      m.duration = end_minutes - m.start;
    } else if (duration >= 0) {
      m.duration = duration;
    } else {
      // Neither was given: a date lasts its whole day, a time has no length, and has_duration
      // records that the value was not written in the file.
      m.duration = m.all_day ? 1440 : 0;
      m.has_duration = false;
    }
    m.has_text = has_summary;
    // Alarms are read last, because Alarm() works from m.start and m.duration. m.alarm stays below
    // zero until one is set, so a VALARM without TRIGGER does not keep a later one out.
    for (const Component& child : c.children) {
      if (child.name != "VALARM") {
        out_->LeaveOut(file_, child.name + " of an event", child.line);
      } else if (m.alarm >= 0) {
        out_->LeaveOut(file_, "a second alarm (VALARM)", child.line);
      } else if (!Alarm(child, m, &m.alarm)) {
        return;
      }
    }
    std::string when = NewtonMinutesText(m.start);
    Json entry = MeetingEntry(m);
    for (const auto& [line, text] : kept)
      if (!slots::ApplyKeptSlots(text, &entry)) out_->LeaveOut(file_, std::string(slots::kSlotProperty) + " (not a JSON frame)", line);
    out_->Add(ImportEntry{"Calendar", std::move(entry), file_, c.line,
                          (m.text.empty() ? std::string("(no title)") : m.text) + " (" + (m.all_day ? when.substr(0, 10) : when) + ")"});
  }

 private:
  void Refuse(int line, const std::string& why) { out_->Refuse(file_, line > 0 ? line : line_, "an event cannot be carried: " + why); }

  // A DTSTART or DTEND as Newton minutes of local time.
  bool Convert(const ContentLine& l, int64_t* minutes, When* w) {
    if (!ParseWhen(l.value, w)) return Refuse(l.line, "its " + l.name + " " + l.value + " is no date or time"), false;
    std::string tzid = l.Param("TZID");
    // Dates and floating times are already local wall-clock time; a TZID on a date is ignored. A Z
    // outranks a TZID, whose zone is then not looked up.
    if (w->date_only || (!w->utc && tzid.empty())) {
      *minutes = w->Wall();
      return true;
    }
    int64_t utc = w->Wall();
    if (!w->utc) {
      auto zone = zones_.find(tzid);
      std::string upper = Upper(tzid);
      // 12:00 in a zone at +0200 is 12:00 - 120 minutes = 10:00 UTC. Names are matched exactly,
      // and a definition in the file is tried before the common names for UTC, which stand for
      // offset 0.
      if (zone != zones_.end()) {
        utc -= zone->second.OffsetAt(w->Wall(), w->y);
      } else if (bad_zones_.count(tzid)) {
        return Refuse(l.line, "its time zone " + tzid + " cannot be used: " + bad_zones_.at(tzid)), false;
      } else if (upper != "UTC" && upper != "GMT" && upper != "ETC/UTC" && upper != "Z") {
        return Refuse(l.line, "its time zone " + tzid + " is not defined in the file (VTIMEZONE)"), false;
      }
    }
    // Newton minutes of UTC to seconds since 1970, then to this computer's local time.
    int64_t seconds = (utc - NewtonMinutesOf(1970, 1, 1, 0, 0)) * 60;
    if (!LocalNewtonMinutes(seconds, minutes))
      return Refuse(l.line, "its " + l.name + " lies beyond the times this computer can convert"), false;
    return true;
  }

  bool Alarm(const Component& a, const Meeting& m, int64_t* alarm) {
    for (const ContentLine& l : a.props) {
      if (l.name != "TRIGGER") continue;
      if (Upper(l.Param("VALUE")) == "DATE-TIME") {
        When w;
        return Convert(l, alarm, &w);
      }
      // The offset carries its own sign: for 10:00 to 11:00, RELATED=END with -PT15M gives 11:00 -
      // 15 minutes = 10:45.
      int64_t before = 0;
      if (!ParseDuration(l.value, &before)) return Refuse(l.line, "its alarm's TRIGGER " + l.value + " cannot be read"), false;
      *alarm = (Upper(l.Param("RELATED")) == "END" ? m.start + m.duration : m.start) + before;
      // A negative alarm would read as none, so it stops at 0.
      if (*alarm < 0) *alarm = 0;
      return true;
    }
    out_->LeaveOut(file_, "an alarm without TRIGGER (VALARM)", a.line);
    return true;
  }

  const std::string& file_;
  const std::map<std::string, Zone>& zones_;
  const std::map<std::string, std::string>& bad_zones_;
  ImportRead* out_;
  int line_ = 0;
};

}  // namespace

void ReadIcal(const std::string& file, const std::string& text, ImportRead* out) {
  std::vector<LineError> errors;
  std::vector<Component> calendars = ReadComponents(text, &errors);
  for (const LineError& e : errors) out->Refuse(file, e.line, e.what);
  if (calendars.empty() && errors.empty()) out->Refuse(file, 0, "holds no calendar (BEGIN:VCALENDAR)");
  for (const Component& cal : calendars) {
    if (cal.name != "VCALENDAR") {
      out->Refuse(file, cal.line, "a " + cal.name + " outside a calendar cannot be carried");
      continue;
    }
    // Zones belong to their calendar; the next one in the same file starts with none.
    std::map<std::string, Zone> zones;
    std::map<std::string, std::string> bad_zones;
    for (const Component& c : cal.children) {
      if (c.name != "VTIMEZONE") continue;
      std::string tzid;
      for (const ContentLine& l : c.props)
        if (l.name == "TZID") tzid = l.value;
      Zone z;
      std::string why;
      if (z.Read(c, &why)) zones[tzid] = z;
      else bad_zones[tzid] = why;
    }
    // The calendar's own fault (a line between its events, a missing END) is told; its events
    // are still read one by one.
    EventReader events(file, zones, bad_zones, out);
    if (!cal.fault.empty()) out->Refuse(file, cal.fault_line, "the calendar cannot be read whole: " + cal.fault);
    for (const Component& c : cal.children) {
      if (c.name == "VEVENT") {
        events.Read(c);
      } else if (c.name != "VTIMEZONE") {
        out->Refuse(file, c.line, "a " + c.name + " cannot be carried: the Calendar holds events (VEVENT)");
      }
    }
  }
}

}  // namespace dock
