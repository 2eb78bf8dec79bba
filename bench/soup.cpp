// A realistic soup for benchmarks: Names, Dates and Notes entries as a device keeps them.
#include "soup.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

using frames::Heap;
using frames::IntRef;
using frames::Ref;

const char* const kFirst[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "Niklaus",
                              "Margaret", "Ken", "Radia", "Dennis", "Hedy", "John", "Sophie", "Tim"};
const char* const kLast[] = {"Lovelace", "Hopper",   "Turing",  "Dijkstra", "Liskov", "Knuth",
                             "Allen",    "Wirth",    "Hamilton", "Thompson", "Perlman", "Ritchie",
                             "Lamarr",   "Backus",   "Wilson",  "Berners-Lee"};
const char* const kCities[] = {"Cupertino", "Zürich", "Cambridge", "München",
                               "Palo Alto", "Kyōto",  "Lyon",      "Austin"};
const char* const kWords[] = {"agenda", "budget", "review", "call", "prototype", "battery", "stylus", "sync",
                              "backup", "package", "meeting", "draft", "release", "notes", "ideas", "travel"};

// Every varying value comes from one generator with a fixed seed, so repeated runs of the same
// program build the same soup. Adding, removing or moving a draw changes all the values drawn
// after it, and with them the sizes being measured.
class Builder {
 public:
  explicit Builder(Heap& heap) : h_(heap) {}

  Ref Entry(int i) {
    // Kinds take turns by index: 0 is a name, 1 a meeting, 2 a note, 3 a name again.
    switch (i % 3) {
      case 0: return Name(i);
      case 1: return Meeting(i);
      default: return Note(i);
    }
  }

 private:
  // A linear congruential generator that relies on unsigned wraparound at 2^32. From the seed
  // 12345 the first value is 87628868.
  uint32_t Next() { return seed_ = seed_ * 1664525u + 1013904223u; }
  // The low bits of such a generator repeat after a few draws, so the lowest eight are dropped
  // before the remainder is taken. The first draw gives 87628868 >> 8 = 342300, and 342300 % 16 =
  // 12, so the first entry's first name is "Hedy".
  const char* Pick(const char* const* list, size_t n) { return list[(Next() >> 8) % n]; }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) { return Pick(list, N); }

  // Turns a failed heap call into an exception, so no entry is built on with a reference that was
  // never set.
  void Ok(frames::Status s) {
    if (!s.ok()) throw std::runtime_error(frames::StatusName(s));
  }
  Ref Str(const std::string& text) {
    Ref r;
    Ok(h_.MakeString(text, &r));
    return r;
  }
  Ref Sym(const char* name) {
    Ref r;
    Ok(h_.MakeSymbol(name, &r));
    return r;
  }
  void Set(Ref f, const char* name, Ref v) { Ok(h_.SetFrameSlot(f, name, v, nullptr)); }
  Ref Frame() {
    Ref r;
    Ok(h_.MakeFrame(&r));
    return r;
  }
  // Top and left stay within 0 to 199, while bottom and right start at 200, so the rectangle is
  // never empty or inverted.
  Ref Bounds() {
    Ref b = Frame();
    Set(b, "top", IntRef(static_cast<int32_t>(Next() % 200)));
    Set(b, "left", IntRef(static_cast<int32_t>(Next() % 200)));
    Set(b, "bottom", IntRef(200 + static_cast<int32_t>(Next() % 56)));
    Set(b, "right", IntRef(200 + static_cast<int32_t>(Next() % 40)));
    return b;
  }
  // The unique ID is the entry's index in the soup, so it never repeats within one.
  void Common(Ref f, int i) {
    Set(f, "_uniqueID", IntRef(i));
    Set(f, "_modTime", IntRef(static_cast<int32_t>(50000000 + Next() % 1000000)));
  }

  Ref Name(int i) {
    Ref f = Frame();
    Set(f, "class", Sym("person"));
    Ref name = Frame();
    Set(name, "class", Sym("person"));
    Set(name, "first", Str(Pick(kFirst)));
    Set(name, "last", Str(Pick(kLast)));
    Set(f, "name", name);
    Set(f, "company", Str(std::string(Pick(kLast)) + " & Co."));
    Ref phones;
    Ok(h_.MakeArray(0, "", &phones));
    for (int k = 0; k < 2; ++k) {
      // The remainder is added to 1000, so the last group always has four digits, 1000 to 9999.
      Ref p = Str("408-555-" + std::to_string(1000 + Next() % 9000));
      // The kind of number is carried by the string's class, not by a slot: the first is
      // homePhone, the second workPhone.
      Ok(h_.SetClass(p, Sym(k == 0 ? "homePhone" : "workPhone")));
      Ok(h_.AppendArraySlot(phones, p));
    }
    Set(f, "phones", phones);
    Set(f, "address", Str(std::to_string(1 + Next() % 999) + " Infinite Loop"));
    Set(f, "city", Str(Pick(kCities)));
    Set(f, "postal_code", Str(std::to_string(10000 + Next() % 89999)));
    Set(f, "email", Str(std::string(Pick(kFirst)) + "@example.com"));
    Set(f, "birthday", IntRef(static_cast<int32_t>(Next() % 40000000)));
    Set(f, "sorton", Str(Pick(kLast)));
    Common(f, i);
    return f;
  }

  Ref Meeting(int i) {
    Ref f = Frame();
    Set(f, "mtgStartDate", IntRef(static_cast<int32_t>(48000000 + Next() % 4000000)));
    // Whole quarter hours from 15 to 120: a remainder of 3 gives 15 * 4 = 60.
    Set(f, "mtgDuration", IntRef(static_cast<int32_t>(15 * (1 + Next() % 8))));
    Set(f, "mtgText", Str(std::string("Meeting about the ") + Pick(kWords) + " with " + Pick(kFirst)));
    Set(f, "mtgAlarm", Next() % 2 ? frames::kNil : IntRef(5));
    Ref invitees;
    Ok(h_.MakeArray(0, "", &invitees));
    // The count, 0 to 3, is drawn once, before the loop; the names are drawn separately, so one
    // may occur twice.
    for (uint32_t k = Next() % 4; k > 0; --k) Ok(h_.AppendArraySlot(invitees, Str(Pick(kFirst))));
    Set(f, "mtgInvitees", invitees);
    Set(f, "viewBounds", Bounds());
    Common(f, i);
    return f;
  }

  Ref Note(int i) {
    Ref f = Frame();
    Set(f, "class", Sym("paragraph"));
    std::string text;
    // 20 to 119 words, counted down. With 25 words, the sentence breaks come at k = 24 and k = 12,
    // after the 2nd and the 14th word.
    for (uint32_t k = 20 + Next() % 100; k > 0; --k) {
      text += Pick(kWords);
      text += k % 12 == 0 ? ".\n" : " ";
    }
    Set(f, "text", Str(text));
    Set(f, "viewBounds", Bounds());
    Set(f, "labels", Sym(Pick(kWords)));
    Set(f, "timestamp", IntRef(static_cast<int32_t>(48000000 + Next() % 4000000)));
    Common(f, i);
    return f;
  }

  Heap& h_;
  uint32_t seed_ = 12345;
};

}  // namespace

// Each call starts a new Builder and so the same sequence of values. A count of zero or less gives
// an empty array, and a failed heap call throws.
Ref MakeSoup(Heap& heap, int entries) {
  Builder b(heap);
  Ref soup;
  if (!heap.MakeArray(0, "", &soup).ok()) throw std::runtime_error("array");
  for (int i = 0; i < entries; ++i) {
    if (!heap.AppendArraySlot(soup, b.Entry(i)).ok()) throw std::runtime_error("append");
  }
  return soup;
}

}  // namespace bench
