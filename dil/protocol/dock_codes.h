// Dock command words and the other numbers of the wire (never renumber: they are the device's).
#pragma once

#include <cstdint>

namespace dilproto {

constexpr uint32_t Code(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Packet header: 'newt' 'dock' command length (big-endian), data, zero padding to 4.
constexpr uint32_t kEventClass = Code("newt");
constexpr uint32_t kEventId = Code("dock");
constexpr uint32_t kIndeterminateLength = 0xFFFFFFFFu;  // two NSOF objects follow, no padding
constexpr uint32_t kHeaderSize = 16;

namespace cmd {
// Session control.
constexpr uint32_t kRequestToDock = Code("rtdk");
constexpr uint32_t kInitiateDocking = Code("dock");
constexpr uint32_t kNewtonName = Code("name");
constexpr uint32_t kDesktopInfo = Code("dinf");
constexpr uint32_t kNewtonInfo = Code("ninf");
constexpr uint32_t kWhichIcons = Code("wicn");
constexpr uint32_t kSetTimeout = Code("stim");
constexpr uint32_t kPassword = Code("pass");
constexpr uint32_t kPasswordBad = Code("pwbd");
constexpr uint32_t kResult = Code("dres");
constexpr uint32_t kDisconnect = Code("disc");
constexpr uint32_t kHello = Code("helo");
constexpr uint32_t kOperationCanceled = Code("opca");
constexpr uint32_t kOperationCanceledAlt = Code("opcn");
constexpr uint32_t kOpCanceledAck = Code("ocaa");
constexpr uint32_t kOperationDone = Code("opdn");
constexpr uint32_t kDesktopInControl = Code("dsnc");
constexpr uint32_t kUnknownCommand = Code("unkn");
// Stores and soups.
constexpr uint32_t kGetStoreNames = Code("gsto");
constexpr uint32_t kStoreNames = Code("stor");
constexpr uint32_t kGetDefaultStore = Code("gdfs");
constexpr uint32_t kDefaultStore = Code("dfst");
constexpr uint32_t kSetCurrentStore = Code("ssto");
constexpr uint32_t kGetSoupNames = Code("gets");
constexpr uint32_t kSoupNames = Code("soup");
constexpr uint32_t kSetCurrentSoup = Code("ssou");
constexpr uint32_t kGetSoupInfo = Code("gsin");
constexpr uint32_t kSoupInfo = Code("sinf");
constexpr uint32_t kGetIndexDescription = Code("gind");
constexpr uint32_t kIndexDescription = Code("indx");
constexpr uint32_t kCreateSoup = Code("csop");
constexpr uint32_t kDeleteSoup = Code("dsou");
constexpr uint32_t kEmptySoup = Code("esou");
// Entries.
constexpr uint32_t kGetSoupIDs = Code("gids");
constexpr uint32_t kSoupIDs = Code("sids");
constexpr uint32_t kReturnEntry = Code("rete");
constexpr uint32_t kEntry = Code("entr");
constexpr uint32_t kAddEntry = Code("adde");
constexpr uint32_t kAddedID = Code("adid");
constexpr uint32_t kChangedEntry = Code("cent");
constexpr uint32_t kDeleteEntries = Code("dele");
// Queries and cursors.
constexpr uint32_t kQuery = Code("qury");
constexpr uint32_t kLongData = Code("ldta");
constexpr uint32_t kCursorEntry = Code("crsr");
constexpr uint32_t kCursorNext = Code("next");
constexpr uint32_t kCursorPrev = Code("prev");
constexpr uint32_t kCursorMove = Code("move");
constexpr uint32_t kCursorGotoKey = Code("goto");
constexpr uint32_t kCursorReset = Code("rset");
constexpr uint32_t kCursorResetToEnd = Code("rend");
constexpr uint32_t kCursorCountEntries = Code("cnt ");
constexpr uint32_t kCursorFree = Code("cfre");
constexpr uint32_t kRefResult = Code("ref ");
// Calls, text, extensions, packages.
constexpr uint32_t kCallGlobalFunction = Code("cgfn");
constexpr uint32_t kCallRootMethod = Code("crmf");
constexpr uint32_t kCallResult = Code("cres");
constexpr uint32_t kSetStatusText = Code("stxt");
constexpr uint32_t kRegProtocolExtension = Code("pext");
constexpr uint32_t kRemoveProtocolExtension = Code("rpex");
constexpr uint32_t kRequestToInstall = Code("rins");
constexpr uint32_t kLoadPackage = Code("lpkg");
// A command no device knows, sent to find where the device stands: a device answers a command it
// does not know with 'unkn' naming it, after everything it owed before.
constexpr uint32_t kInStepProbe = Code("dil?");
// Requests the Newton starts when its owner taps a button, and the desktop's answers to them.
constexpr uint32_t kRequestToBrowse = Code("rtbr");
constexpr uint32_t kGetDevices = Code("gdev");
constexpr uint32_t kDevices = Code("devs");
constexpr uint32_t kGetFilters = Code("gflt");
constexpr uint32_t kFilters = Code("filt");
constexpr uint32_t kSetDrive = Code("sdrv");
constexpr uint32_t kSetFilter = Code("sflt");
constexpr uint32_t kGetDefaultPath = Code("dpth");
constexpr uint32_t kPath = Code("path");
constexpr uint32_t kGetFiles = Code("gfil");
constexpr uint32_t kFiles = Code("file");
constexpr uint32_t kSetPath = Code("spth");
constexpr uint32_t kGetFileInfo = Code("gfin");
constexpr uint32_t kFileInfo = Code("finf");
constexpr uint32_t kResolveAlias = Code("rali");
constexpr uint32_t kAliasResolved = Code("alir");
constexpr uint32_t kLoadPackageFile = Code("lpfl");
constexpr uint32_t kSetDefaultStore = Code("sdef");
constexpr uint32_t kImportFile = Code("impt");
constexpr uint32_t kRestoreFile = Code("rsfl");
constexpr uint32_t kGetRestoreOptions = Code("grop");
constexpr uint32_t kRestoreAll = Code("rall");
constexpr uint32_t kSynchronize = Code("ssyn");
constexpr uint32_t kSynchronizeAlt = Code("sync");
constexpr uint32_t kKeyboard = Code("kybd");
}  // namespace cmd

// Session types of 'dock' and 'dinf'.
constexpr uint32_t kSessionSettingUp = 1;
constexpr uint32_t kSessionLoadPackage = 4;

constexpr uint32_t kDesktopProtocolVersion = 10;
constexpr uint32_t kDesktopTypeMac = 0;
constexpr uint32_t kDesktopTypeWindows = 1;
constexpr uint32_t kNoIcons = 0;       // 'wicn': the Newton shows no button that leads to us
constexpr uint32_t kInstallIcon = 4;   // 'wicn': Install Package
constexpr uint32_t kFirstOs2RomVersion = 0x00020000;  // ROMVersion below this: Newton OS 1.x

// Device codes that the handshake itself uses.
constexpr int32_t kNewtonBadPassword = -28022;
constexpr int32_t kNewtonRetryPassword = -28023;
constexpr int kPasswordAttempts = 3;  // the device's owner may try this often in all
// Answers to what the Newton asks of the desktop.
constexpr int32_t kNewtonAccessDenied = -28031;     // an operation the desktop does not offer
constexpr int32_t kNewtonFileNotFound = -28105;     // browser: no such readable file
constexpr int32_t kNewtonVolumeNotFound = -28106;   // browser: no such drive or volume
constexpr int32_t kNewtonPathNotFound = -28107;     // browser: no such folder

}  // namespace dilproto
