// vCard 2.1, 3.0 and 4.0 cards to Names entries.
#include <set>

#include "content_lines.h"
#include "import_formats.h"
#include "slot_map.h"

namespace dock {

namespace {

// Properties that describe the file or the card's record rather than the person: not data a
// Names card could lose.
const std::set<std::string>& Ignored() {
  // Names match exactly and in upper case. A property listed here is skipped in silence, while an
  // unknown one is reported as left out.
  static const std::set<std::string> ignored = {"VERSION", "PRODID", "REV", "UID", "KIND", "SORT-STRING", "NAME", "SOURCE"};
  return ignored;
}

std::string Trim(const std::string& s) {
  // Text made up only of blanks has no first non-blank, so it becomes empty here; past this point
  // the search from the end is sure to find something.
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A field of a structured value: its list items (vCard 4.0 allows several) joined by a space.
std::string Field(const std::vector<std::string>& fields, size_t i) {
  // A short value is legal input: "Lovelace;Ada" has no field 2, which then reads as empty.
  if (i >= fields.size()) return "";
  std::string out;
  // Splitting comes before unescaping, so an escaped comma stays inside its item. "Ada,Mary" gives
  // "Ada Mary"; blank items add no space.
  for (const std::string& item : SplitEscaped(fields[i], ',')) {
    std::string t = Trim(Unescape(item));
    if (!t.empty()) out += (out.empty() ? "" : " ") + t;
  }
  return out;
}

// Joins the non-empty parts with a carriage return, so an unused address field leaves no blank
// line.
std::string JoinLines(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts)
    if (!p.empty()) out += (out.empty() ? "" : "\r") + p;
  return out;
}

// Collects the values of repeated TYPE parameters, trimmed and in upper case, so that "home" and
// "HOME" count as the same type.
std::vector<std::string> Types(const ContentLine& line) {
  std::vector<std::string> types;
  auto [from, to] = line.params.equal_range("TYPE");
  for (auto it = from; it != to; ++it) types.push_back(Upper(Trim(it->second)));
  return types;
}

// Reads one card into one Names entry. Property() fills card_, fn_ and kept_ line by line, and
// Read() builds the entry only after the last line, because the fallback for the name and the kept
// slots depend on the whole card. The file name and component are held by reference, so both must
// outlive the reader.
class CardReader {
 public:
  CardReader(const std::string& file, const Component& c, ImportRead* out) : file_(file), c_(c), out_(out) {}

  void Read() {
    // One faulty line refuses the whole card, before any property is read.
    if (const Component* f = FirstFault(c_)) return out_->Refuse(file_, f->fault_line, "a card cannot be carried: " + f->fault);
    for (const ContentLine& line : c_.props)
      card_.exported = card_.exported || line.name == slots::kStoreProperty || line.name == slots::kSlotProperty;
    for (const ContentLine& line : c_.props) {
      if (!Property(line)) return;
    }
    // FN stands in only when N gave neither name. It is not used when it merely repeats the
    // company, or when the card carries one of the two slots:: properties, which mark it as
    // exported. The last space divides it: "Mary Ann Smith" gives first "Mary Ann" and last
    // "Smith".
    if (card_.last.empty() && card_.first.empty() && !fn_.empty() && fn_ != card_.company && !card_.exported) {
      size_t space = fn_.find_last_of(' ');
      if (space == std::string::npos) {
        card_.last = fn_;
      } else {
        card_.first = fn_.substr(0, space);
        card_.last = fn_.substr(space + 1);
      }
    }
    // Kept slots alone are enough to carry a card that has no other data.
    if (card_.Empty() && kept_.empty()) return out_->Refuse(file_, c_.line, "a card cannot be carried: it holds no name, company, phone or e-mail");
    Json entry = NameEntry(card_);
    // Applied last, onto the finished entry. A text that fails costs only itself, not the card.
    for (const auto& [line, text] : kept_)
      if (!slots::ApplyKeptSlots(text, &entry)) out_->LeaveOut(file_, std::string(slots::kSlotProperty) + " (not a JSON frame)", line);
    out_->Add(ImportEntry{"Names", std::move(entry), file_, c_.line, card_.Label()});
  }

 private:
  // False when the card cannot be carried at all.
  bool Property(const ContentLine& line) {
    if (Ignored().count(line.name)) return true;
    std::string text, why;
    // A value that cannot be decoded loses this property only; the card goes on.
    if (!DecodeValue(line, &text, &why)) {
      out_->LeaveOut(file_, line.name + " (" + why + ")", line.line);
      return true;
    }
    // Unlike a decoding failure, an overlong value gives up the whole card: false makes Read()
    // return before it adds an entry.
    if (text.size() > kMaxImportText) {
      out_->Refuse(file_, line.line, "a card cannot be carried: its " + line.name + " is longer than " +
                                         std::to_string(kMaxImportText) + " bytes");
      return false;
    }
    // Split while still escaped, so an escaped semicolon does not start a new field; each branch
    // unescapes what it uses.
    std::vector<std::string> fields = SplitEscaped(text, ';');
    if (line.name == "N") {
      // "Lovelace;Ada;King;Lady" gives last "Lovelace", first "Ada King" and honorific "Lady". A
      // later N overwrites these.
      card_.last = Field(fields, 0);
      card_.first = Field(fields, 1);
      if (!Field(fields, 2).empty()) card_.first += (card_.first.empty() ? "" : " ") + Field(fields, 2);
      card_.honorific = Field(fields, 3);
      if (!Field(fields, 4).empty()) out_->LeaveOut(file_, "the name's suffix (N)", line.line);
    } else if (line.name == "FN") {
      fn_ = Trim(Unescape(text));
    } else if (line.name == "ORG") {
      std::vector<std::string> units;
      // Field() is not used here because it would split at commas: "Acme, Inc.;Sales" must become
      // "Acme, Inc., Sales".
      for (size_t i = 0; i < fields.size(); ++i) units.push_back(Trim(Unescape(fields[i])));
      std::string org;
      for (const std::string& u : units)
        if (!u.empty()) org += (org.empty() ? "" : ", ") + u;
      card_.company = org;
    } else if (line.name == "TITLE") {
      card_.title = Trim(Unescape(text));
    } else if (line.name == "TEL") {
      std::string number = Trim(Unescape(text));
      // A number may come as a URI: "tel:+1-555" is stored as "+1-555". If nothing follows the
      // prefix, no phone is added.
      if (number.compare(0, 4, "tel:") == 0 || number.compare(0, 4, "TEL:") == 0) number = number.substr(4);
      if (!number.empty()) card_.phones.emplace_back(PhoneClassOfTypes(Types(line)), number);
    } else if (line.name == "EMAIL") {
      std::string mail = Trim(Unescape(text));
      if (mail.compare(0, 7, "mailto:") == 0) mail = mail.substr(7);
      if (!mail.empty()) card_.emails.push_back(mail);
    } else if (line.name == "ADR") {
      // The entry has room for one address, so the first ADR wins and later ones are reported.
      if (has_address_) {
        out_->LeaveOut(file_, "a second address (ADR)", line.line);
        return true;
      }
      has_address_ = true;
      // The first three fields become lines of the street address; the other four have slots of
      // their own.
      card_.address = JoinLines({Field(fields, 0), Field(fields, 1), Field(fields, 2)});
      card_.city = Field(fields, 3);
      card_.region = Field(fields, 4);
      card_.postal_code = Field(fields, 5);
      card_.country = Field(fields, 6);
    } else if (line.name == slots::kSlotProperty) {
      // Held back with its line number until Read() has an entry to apply it to.
      kept_.emplace_back(line.line, Unescape(text));
    } else if (line.name == slots::kStoreProperty) {
      // The store the card came from; import adds to the store it is given.
    } else if (line.name == "NOTE") {
      std::string note = Unescape(text);
      if (!note.empty()) card_.notes += (card_.notes.empty() ? "" : "\r") + note;
    } else if (line.name == "BDAY") {
      if (BirthdayMinutes(Trim(Unescape(text)), &card_.bday)) card_.has_bday = true;
      else out_->LeaveOut(file_, "BDAY (a date without its year, or not a date)", line.line);
    } else if (line.name == "LABEL" && has_address_) {
      // The address again, as printed; ADR holds it field by field.
    } else {
      // Whatever no branch takes is reported, including a LABEL that comes before any ADR.
      out_->LeaveOut(file_, line.name, line.line);
    }
    return true;
  }

  const std::string& file_;
  const Component& c_;
  ImportRead* out_;
  Card card_;
  std::string fn_;
  std::vector<std::pair<int, std::string>> kept_;  // X-NEWTON-SLOT texts, with their lines
  bool has_address_ = false;
};

}  // namespace

// Each card stands alone: a refused one does not stop those after it. Line errors are reported
// first, and the message about an empty file appears only when there were neither cards nor
// errors.
void ReadVcards(const std::string& file, const std::string& text, ImportRead* out) {
  std::vector<LineError> errors;
  std::vector<Component> cards = ReadComponents(text, &errors);
  for (const LineError& e : errors) out->Refuse(file, e.line, e.what);
  if (cards.empty() && errors.empty()) out->Refuse(file, 0, "holds no vCard (BEGIN:VCARD)");
  for (const Component& c : cards) {
    if (c.name != "VCARD") {
      out->Refuse(file, c.line, "a " + c.name + " cannot be carried: only cards (VCARD) go to Names");
      continue;
    }
    CardReader(file, c, out).Read();
  }
}

}  // namespace dock
