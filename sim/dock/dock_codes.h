// Dock command words and the device's error codes, as they travel on the wire. Never renumber.
#ifndef SIM_DOCK_DOCK_CODES_H
#define SIM_DOCK_DOCK_CODES_H

#include <cstdint>
#include <string>

namespace sim::dock {

// Packs four characters with the first in the highest byte: "dock" becomes 0x646F636B. The
// parameter type takes exactly four characters and the closing zero, so a literal of another
// length does not compile. The casts to uint8_t keep a character above 0x7F from spreading its
// sign into the other bytes. Being constexpr, the results can serve as case labels.
constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

std::string CodeText(uint32_t code);  // four characters, or hex when they are not printable

// Session control
constexpr uint32_t kRequestToDock = Code("rtdk");
// Answers rtdk; the handshake accepts it with exactly four bytes of data.
constexpr uint32_t kInitiateDocking = Code("dock");
// Carries a byte count, the device's information words, and the owner's name in UTF-16 with its
// terminator.
constexpr uint32_t kNewtonName = Code("name");
// At least 24 bytes: the protocol version, the desktop's type and its challenge come first.
constexpr uint32_t kDesktopInfo = Code("dinf");
// Twelve bytes: the agreed protocol version and the device's challenge.
constexpr uint32_t kNewtonInfo = Code("ninf");
constexpr uint32_t kWhichIcons = Code("wicn");
// Sent where dinf is expected, this opens the older sequence, which has no password exchange.
constexpr uint32_t kSetTimeout = Code("stim");
// Eight bytes, sent by both sides: each answers the other's challenge with it.
constexpr uint32_t kPassword = Code("pass");
// Asks the device for another password attempt, as a `dres` of -28023 does.
constexpr uint32_t kPasswordBad = Code("pwbd");
// One signed error code in four bytes. It goes both ways: in the handshake the desktop may send it
// too.
constexpr uint32_t kResult = Code("dres");
constexpr uint32_t kDisconnect = Code("disc");
// The handshake skips this and keeps waiting, without starting its time limit again.
constexpr uint32_t kHello = Code("helo");
constexpr uint32_t kCancel = Code("opca");
constexpr uint32_t kCancelAlt = Code("opcn");  // an older spelling of opca
constexpr uint32_t kCancelAck = Code("ocaa");
constexpr uint32_t kOperationDone = Code("opdn");
constexpr uint32_t kDesktopControl = Code("dsnc");
// Its data is the command word that was refused.
constexpr uint32_t kUnknownCommand = Code("unkn");
constexpr uint32_t kTest = Code("test");
constexpr uint32_t kRefTest = Code("rtst");
constexpr uint32_t kStatusText = Code("stxt");
// Stores
constexpr uint32_t kGetStores = Code("gsto");
constexpr uint32_t kStoreNames = Code("stor");
constexpr uint32_t kGetDefaultStore = Code("gdfs");
constexpr uint32_t kDefaultStore = Code("dfst");
constexpr uint32_t kSetStore = Code("ssto");
constexpr uint32_t kSetDefaultStore = Code("sdef");
// Soups
constexpr uint32_t kGetSoupNames = Code("gets");
// Two objects in one packet: the array of names, then the array of signatures.
constexpr uint32_t kSoupNames = Code("soup");
constexpr uint32_t kSetSoup = Code("ssou");
constexpr uint32_t kSetSoupGetInfo = Code("ssgi");
constexpr uint32_t kGetSoupInfo = Code("gsin");
// Both the answer with a soup's info and the desktop's command to replace it.
constexpr uint32_t kSoupInfo = Code("sinf");
constexpr uint32_t kGetIndexes = Code("gind");
constexpr uint32_t kIndexes = Code("indx");
constexpr uint32_t kCreateSoup = Code("csop");
constexpr uint32_t kDeleteSoup = Code("dsou");
constexpr uint32_t kEmptySoup = Code("esou");
// Entries
constexpr uint32_t kGetSoupIds = Code("gids");
constexpr uint32_t kSoupIds = Code("sids");
constexpr uint32_t kReturnEntry = Code("rete");
// The answer to rete and to the cursor commands that yield an entry; it holds nil when a cursor
// has none.
constexpr uint32_t kEntry = Code("entr");
constexpr uint32_t kAddEntry = Code("adde");
constexpr uint32_t kAddedId = Code("adid");
constexpr uint32_t kChangedEntry = Code("cent");
constexpr uint32_t kDeleteEntries = Code("dele");
// Queries and cursors
constexpr uint32_t kQuery = Code("qury");
// A single long whose meaning depends on the request: a new cursor's id after qury, a number after
// cnt or whch.
constexpr uint32_t kLongData = Code("ldta");
constexpr uint32_t kCursorEntry = Code("crsr");
constexpr uint32_t kCursorNext = Code("next");
constexpr uint32_t kCursorPrev = Code("prev");
constexpr uint32_t kCursorMove = Code("move");
constexpr uint32_t kCursorGoto = Code("goto");
constexpr uint32_t kCursorReset = Code("rset");
constexpr uint32_t kCursorResetToEnd = Code("rend");
// The space at the end is part of the word, since Code takes four characters.
constexpr uint32_t kCursorCount = Code("cnt ");
constexpr uint32_t kCursorWhich = Code("whch");
constexpr uint32_t kCursorFree = Code("cfre");
// Calls and extensions
constexpr uint32_t kCallGlobal = Code("cgfn");
constexpr uint32_t kCallRoot = Code("crmf");
constexpr uint32_t kCallRootAlt = Code("crmd");  // an older spelling of crmf
// Sent when a call succeeds; a failed one is answered with `dres`.
constexpr uint32_t kCallResult = Code("cres");
constexpr uint32_t kLoadExtension = Code("pext");
constexpr uint32_t kRemoveExtension = Code("rpex");
// Packages and time
constexpr uint32_t kLoadPackage = Code("lpkg");
constexpr uint32_t kRequestToInstall = Code("rins");
constexpr uint32_t kRemovePackage = Code("rmvp");
constexpr uint32_t kGetPackageInfo = Code("gpin");
constexpr uint32_t kPackageInfo = Code("pinf");
constexpr uint32_t kLastSyncTime = Code("stme");
constexpr uint32_t kCurrentTime = Code("time");
constexpr uint32_t kSetVersion = Code("sver");
// The owner's browse and install, started on the device
constexpr uint32_t kRequestToBrowse = Code("rtbr");
constexpr uint32_t kGetDevices = Code("gdev");     // Windows form
constexpr uint32_t kDevices = Code("devs");
constexpr uint32_t kGetFilters = Code("gflt");     // Windows form
constexpr uint32_t kFilters = Code("filt");
constexpr uint32_t kSetDrive = Code("sdrv");       // Windows form
constexpr uint32_t kGetDefaultPath = Code("dpth");
constexpr uint32_t kPath = Code("path");
constexpr uint32_t kGetFiles = Code("gfil");
constexpr uint32_t kFiles = Code("file");
constexpr uint32_t kSetPath = Code("spth");
constexpr uint32_t kGetFileInfo = Code("gfin");
constexpr uint32_t kFileInfo = Code("finf");
constexpr uint32_t kLoadPackageFile = Code("lpfl");
constexpr uint32_t kInstallIcon = 4;  // the Install button in the wicn mask
// The six lowest bits set, 1 + 2 + 4 + 8 + 16 + 32, kInstallIcon among them.
constexpr uint32_t kAllIcons = 63;

constexpr uint32_t kIndeterminateLength = 0xFFFFFFFFu;

// Error codes the device answers with in `dres`.
enum DeviceError : int32_t {
  // The type is signed and 32 bits wide, so a code crosses the wire in two's complement: -28023
  // travels as FF FF 92 89.
  kOk = 0,
  kBadStoreSignature = -28001,
  kBadEntry = -28002,
  kAborted = -28003,
  kBadQuery = -28004,
  kBadCurrentSoup = -28006,
  // Covers a payload of the wrong size as well as a count or length inside it that reaches past
  // its end.
  kBadCommandLength = -28007,
  kEntryNotFound = -28008,
  kExtensionNotFound = -28010,
  kIncompatibleProtocol = -28011,
  kProtocolError = -28012,
  kStoreNotFound = -28014,
  kSoupNotFound = -28015,
  kBadHeader = -28016,
  kOutOfMemory = -28017,
  kPackageCantLoad = -28019,
  kExtensionRegistered = -28020,
  // Ends the handshake, whereas kRetryPassword below leaves it waiting for another answer.
  kBadPassword = -28022,
  kRetryPassword = -28023,
  kBadCursor = -28026,
  kNotSoupEntry = -48009,
  kDuplicateSoupName = -48014,
  kBadIndexDescription = -48032,
  kSoupNameTooLong = -48034,
  kStoreReadOnly = -48214,
  kUnknownStreamVersion = -48006,
  kInvalidStreamItem = -48223,
  kExpectedFrame = -48400,
  kExpectedArray = -48401,
  kExpectedString = -48402,
  kExpectedNumber = -48404,
  kExpectedInteger = -48406,
  kExpectedSymbol = -48410,
  kExpectedFunction = -48411,
  kWrongArgumentCount = -48803,
  kUndefinedGlobalFunction = -48808,
  kUndefinedMethod = -48809,
  kBadPackage = -10401,
  kNoSuchPackage = -10408,
  // The code sinf answers with on a read-only store; kStoreReadOnly is a different number.
  kStoreWriteProtected = -10605,
  kStoreFull = -10617,
  kBadArguments = -48210,
  kNoSuchIndex = -48013,
  kInvalidSoup = -48016,
  kKeyWrongType = -48019,
};

}  // namespace sim::dock

#endif
