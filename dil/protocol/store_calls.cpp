// Stores, soups and the status text: one command and its answer each.
#include "answer_shape.h"
#include "calls.h"
#include "dock_codes.h"
#include "fd_impl.h"
#include "objects.h"

namespace dilproto {
namespace {

// Sends `command` with `data` and reads one object of `shape` from an answer of kind `answer`.
int32_t FetchObject(Session& s, uint32_t command, const Bytes& data,
                    uint32_t answer, Shape shape, DILRef* result) {
  Packet p;
  // Only an answer of the expected kind reaches AnswerObject, which checks its shape; when the
  // exchange fails, its code is returned and *result is left alone.
  int32_t rc = s.Exchange(EncodePacket(command, data), {answer}, &p);
  return rc != 0 ? rc : AnswerObject(p, shape, result);
}

// Sends `command` with `data` and expects 'dres' 0.
int32_t Change(Session& s, uint32_t command, const Bytes& data) {
  Packet p;
  // The answer packet is dropped, as the return code of Exchange is the whole outcome.
  return s.Exchange(EncodePacket(command, data), {cmd::kResult}, &p);
}

int32_t ChangeWithObject(Session& s, uint32_t command, DILRef obj) {
  Bytes data;
  int32_t rc = FlattenTo(obj, &data);
  // An object that can't be flattened is reported before anything is sent.
  return rc != 0 ? rc : Change(s, command, data);
}

int32_t Str16Of(DILRef name, Bytes* out) {
  std::string text;
  int32_t rc = TextOf(name, &text);
  if (rc != 0) return rc;
  bool ok = false;
  *out = Str16FromUtf8(text, &ok);
  // Text that was read but has no Str16 form gets its own code, apart from the errors of TextOf.
  return ok ? 0 : kDILErrBadText;
}

}  // namespace

int32_t GetAllStores(Session& s, DILRef* result) {
  return FetchObject(s, cmd::kGetStoreNames, {}, cmd::kStoreNames, Shape::kArrayOfFrames, result);
}

int32_t GetDefaultStore(Session& s, DILRef* result) {
  return FetchObject(s, cmd::kGetDefaultStore, {}, cmd::kDefaultStore, Shape::kFrame, result);
}

// Sends a new frame holding just the slots listed below, not the caller's store with whatever else
// it contains. Slots the store lacks are left out.
int32_t SetCurrentStore(Session& s, DILRef store, int32_t store_info) {
  if (!fdimpl::IsFrame(store)) {
    int32_t rc = fdimpl::GetError();
    // An error already recorded while looking at the reference says more than "wrong kind", so it
    // is returned first.
    return rc != 0 ? rc : kDILErrWrongKind;
  }
  Owned frame(fdimpl::MakeFrame());
  int32_t rc = fdimpl::GetError();
  if (rc != 0) return rc;
  const char* slots[] = {"name", "kind", "signature", "info"};
  for (const char* slot : slots) {
    // Compares pointers, which works because `slot` is taken from this same array. "info" must
    // stay last: the break would skip anything listed after it.
    if (slot == slots[3] && store_info == 0) break;
    if (!fdimpl::FrameHasSlot(store, slot)) continue;
    Owned copy;
    // PutSlot takes over what it is given, so it gets a copy and the caller's store stays whole.
    rc = CopyOf(fdimpl::GetFrameSlot(store, slot), &copy);
    if (rc == 0) rc = PutSlot(frame.get(), slot, std::move(copy));
    if (rc != 0) return rc;
  }
  // Comes before the command is sent, so it has taken place even when the exchange fails.
  s.memory().SoupChanged();
  return ChangeWithObject(s, cmd::kSetCurrentStore, frame.get());
}

// Joins the two lists by position: names "Names" and "Notes" with signatures 11 and 22 become two
// frames, {name: "Names", signature: 11} and {name: "Notes", signature: 22}.
int32_t GetAllSoups(Session& s, DILRef* result) {
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kGetSoupNames, nullptr, 0), {cmd::kSoupNames}, &p);
  if (rc != 0) return rc;
  // Two streams: an array of name strings, then one of as many integer signatures.
  if (p.data.empty()) return kDILErrUnexpected;
  Owned names, signatures;
  size_t used = 0;
  rc = UnflattenPrefix(p.data.data(), p.data.size(), &names, &used);
  // `used` is where the second stream starts; if the first one took all the bytes, the signatures
  // are absent.
  if (rc == 0 && used >= p.data.size()) return kDILErrUnexpected;
  if (rc == 0) rc = UnflattenFrom(p.data.data() + used, p.data.size() - used, &signatures);
  // These lists refer to elements still owned by `names` and `signatures`, which is why they are
  // copied before going into the new frames.
  std::vector<DILRef> name_list, sig_list;
  if (rc == 0) rc = ElementsOf(names.get(), &name_list);
  if (rc == 0) rc = ElementsOf(signatures.get(), &sig_list);
  // The wrong kind here comes from the device's data, not from an argument of the caller, so it is
  // reported as an unexpected answer.
  if (rc == kDILErrWrongKind) return kDILErrUnexpected;
  if (rc != 0) return rc;
  if (name_list.size() != sig_list.size()) return kDILErrUnexpected;
  for (size_t i = 0; i < name_list.size(); ++i) {
    if (!fdimpl::IsString(name_list[i]) || !fdimpl::IsInt(sig_list[i])) return kDILErrUnexpected;
  }
  Owned soups(fdimpl::MakeArray(0, nullptr));
  rc = fdimpl::GetError();
  // The first failure makes the remaining steps fall through, and the Owned objects free what was
  // built so far.
  for (size_t i = 0; rc == 0 && i < name_list.size(); ++i) {
    Owned frame(fdimpl::MakeFrame());
    rc = fdimpl::GetError();
    Owned name, sig;
    if (rc == 0) rc = CopyOf(name_list[i], &name);
    if (rc == 0) rc = CopyOf(sig_list[i], &sig);
    if (rc == 0) rc = PutSlot(frame.get(), "name", std::move(name));
    if (rc == 0) rc = PutSlot(frame.get(), "signature", std::move(sig));
    if (rc == 0) rc = Append(soups.get(), std::move(frame));
  }
  // *result is written only once the whole array is complete; release() then passes ownership to
  // the caller.
  if (rc != 0) return rc;
  *result = soups.release();
  return 0;
}

int32_t SetCurrentSoup(Session& s, DILRef name) {
  Bytes data;
  int32_t rc = Str16Of(name, &data);
  if (rc != 0) return rc;
  s.memory().SoupChanged();
  return Change(s, cmd::kSetCurrentSoup, data);
}

int32_t GetSoupIndexes(Session& s, DILRef* result) {
  return FetchObject(s, cmd::kGetIndexDescription, {}, cmd::kIndexDescription, Shape::kArrayOfFrames,
                     result);
}

int32_t GetSoupInfo(Session& s, DILRef* result) {
  return FetchObject(s, cmd::kGetSoupInfo, {}, cmd::kSoupInfo, Shape::kFrameOrNil, result);
}

// Uses the same command code that marks the device's answer in GetSoupInfo.
int32_t SetSoupInfo(Session& s, DILRef info) { return ChangeWithObject(s, cmd::kSoupInfo, info); }

int32_t CreateSoup(Session& s, DILRef name, DILRef indexes) {
  Bytes str16;
  int32_t rc = Str16Of(name, &str16);
  if (rc != 0) return rc;
  Bytes data;
  // The length counts the name alone, not the padding: a 10-byte name is written as 10 however
  // many zero bytes follow.
  PutU32(&data, static_cast<uint32_t>(str16.size()));
  data.insert(data.end(), str16.begin(), str16.end());
  data.resize(data.size() + PaddingFor(static_cast<uint32_t>(str16.size())), 0);
  // Appends the indexes after the padded name, in the same buffer.
  rc = FlattenTo(indexes, &data);
  if (rc != 0) return rc;
  s.memory().SoupChanged();
  return Change(s, cmd::kCreateSoup, data);
}

int32_t DeleteSoup(Session& s) { return Change(s, cmd::kDeleteSoup, {}); }

int32_t EmptySoup(Session& s) { return Change(s, cmd::kEmptySoup, {}); }

int32_t SetStatusText(Session& s, const std::string& text) {
  Owned str;
  int32_t rc = MakeText(text, &str);
  return rc != 0 ? rc : ChangeWithObject(s, cmd::kSetStatusText, str.get());
}

}  // namespace dilproto
