// The one table of error codes newton-dock explains: our DIL2's and the Newton's own.
#include "errors.h"

#include <map>

namespace dock {

namespace {

// Turns a numeric result code into a sentence and tells which side it came from. One table holds
// the words for library codes and Newton codes alike, but the side is decided by number range
// alone, so a code missing from the table is still attributed. Describe joins the two answers into
// the text shown, and DeviceFailure wraps that text in an exception with an exit status.
// IsLinkCode keeps a list of its own, so a code added to the table does not by that become a lost
// link. The table is built at its first use and is constant from then on.
constexpr int32_t kDeviceError = -98606;

// Built on the first call and kept until the program ends; the language runs that construction
// once even if two threads arrive together. Callers get a reference to constant data, so nothing
// is copied per lookup, and operator[] will not compile on it because it could insert a missing
// key.
const std::map<int32_t, const char*>& Table() {
  // Each key may stand here once: a map built from a list keeps one pair per key and silently
  // drops others with an equal key. The order of the lines serves readers only, since the map
  // sorts by code. No text may be empty, because CodeMeaning returns an empty string for an
  // unknown code. The texts end up in the middle of Describe's sentence, which is why they carry
  // no capital for its own sake and no full stop.
  static const std::map<int32_t, const char*> table = {
      // Our library's codes.
      {-28, "no transfer could be made"},
      {-50, "a bad argument was given"},
      {-108, "memory ran out"},
      {-98001, "this transport does not exist on this platform"},
      {-98002, "the library has not been started"},
      {-98003, "the library failed inside"},
      {-98100, "a value that no longer exists was used"},
      {-98101, "a value is not of the kind needed"},
      {-98102, "an index lies outside the object"},
      {-98103, "an integer is too large for the Newton"},
      {-98104, "a text did not fit its buffer"},
      {-98105, "a text is not valid UTF-8, or a symbol is not ASCII"},
      {-98106, "the frame has no such slot"},
      {-98107, "a value is too large"},
      {-98108, "a reader or writer failed"},
      {-98200, "the data is not in the Newton's object format (wrong version byte)"},
      {-98201, "the data holds an unknown object tag"},
      {-98202, "the data declares a length beyond its limit"},
      {-98203, "the data nests too deeply"},
      {-98204, "the data refers back to an object it never held"},
      {-98205, "the data ends inside an object"},
      {-98206, "the data holds too many objects"},
      {-98207, "the data holds a malformed value"},
      {-98300, "the pipe no longer exists"},
      {-98301, "the connection timed out"},
      {-98302, "the Newton closed the connection"},
      {-98303, "the pipe is not in the state needed"},
      {-98304, "the Newton called in with MNP over TCP"},
      {-98305, "the system refused a network operation"},
      {-98306, "DIL2_TCP_ADDRESS is not a usable address"},
      {-98307, "the port is in use or out of range"},
      {-98308, "the Newton ended the serial (MNP) link"},
      {-98309, "the Newton stopped acknowledging what was sent"},
      {-98310, "the serial (MNP) link could not be set up with the Newton"},
      {-98311, "the serial speed is not one the line can run at"},
      {-98312, "the serial port cannot be opened (check the device's name and permissions)"},
      {-98313, "DIL2_MNP_WINDOW is not a whole number from 1 to 8"},
      {-98400, "the session no longer exists"},
      {-98401, "the cursor no longer exists"},
      {-98402, "the Newton announced a packet that is too large"},
      {-98403, "the Newton sent an unexpected command"},
      {-98404, "the Newton sent a malformed packet"},
      {-98405, "the Newton did not complete the docking handshake"},
      {-98406, "the Newton's password does not match"},
      {-98407, "the Newton does not support this command"},
      {-98408, "an entry has no _uniqueID slot"},
      {-98409, "the session has ended"},
      {-98410, "a packet did not arrive in time"},
      {-98411, "the Newton cancelled the operation"},
      {-98412, "the Newton sent bytes that are no Dock packet"},
      {-98413, "the package ended before its length"},
      {-98414, "the session is busy with its own exchange"},
      {-98415, "the Newton is busy with an operation its owner started"},
      {-98416, "the Newton has no password, but one was given"},
      {-98417, "the Newton answered out of step (an answer to an earlier request came, and none of this one's)"},
      {kDeviceError, "the Newton reported an error"},
      // The Newton's Dock codes.
      {-28001, "bad store signature"},
      {-28002, "bad entry"},
      {-28003, "aborted"},
      {-28004, "bad query"},
      {-28005, "error reading an entry"},
      {-28006, "no current soup"},
      {-28007, "bad command length"},
      {-28008, "entry not found"},
      {-28009, "bad connection"},
      {-28010, "file not found"},
      {-28011, "incompatible protocol"},
      {-28012, "protocol error"},
      {-28013, "docking cancelled"},
      {-28014, "store not found"},
      {-28015, "soup not found"},
      {-28016, "bad header"},
      {-28017, "out of memory"},
      {-28018, "Newton version too new"},
      {-28019, "the package cannot load"},
      {-28020, "protocol extension already registered"},
      {-28021, "remote import error"},
      {-28022, "bad password"},
      {-28023, "wrong password, try again"},
      {-28024, "idle for too long"},
      {-28025, "out of power"},
      {-28026, "bad cursor"},
      {-28027, "already busy"},
      {-28028, "desktop error"},
      {-28029, "cannot connect to the modem"},
      {-28030, "disconnected"},
      {-28031, "access denied"},
      {-28100, "disconnected during a read"},
      {-28101, "read failed"},
      {-28102, "the communications tool was not found"},
      {-28103, "the modem tool's version is not valid"},
      {-28104, "the card is not installed"},
      {-28105, "the file was not found"},
      {-28106, "the volume was not found"},
      {-28107, "the path was not found"},
      // Stores, soups and objects.
      {-48001, "the card is not a data store"},
      {-48002, "the store's format is too old"},
      {-48003, "the store's format is too new"},
      {-48004, "the store is corrupted"},
      {-48005, "an object is corrupted"},
      {-48006, "unknown object format version"},
      {-48009, "not a soup entry"},
      {-48013, "no such index"},
      {-48014, "duplicate soup name"},
      {-48016, "invalid soup"},
      {-48017, "invalid store"},
      {-48018, "invalid entry"},
      {-48019, "the key has the wrong type for the index"},
      {-48020, "the store is in ROM"},
      {-48021, "duplicate index"},
      {-48022, "an internal error of the store"},
      {-48024, "invalid query type"},
      {-48025, "the index is corrupted"},
      {-48029, "the store cannot handle this (such as large objects)"},
      {-48032, "bad index description"},
      {-48033, "soup entry keys cannot be virtual binaries"},
      {-48034, "soup name too long"},
      {-48201, "bad magic pointer"},
      {-48204, "a slot path failed"},
      {-48205, "an index lies out of bounds"},
      {-48210, "bad arguments"},
      {-48211, "a string is too big"},
      {-48214, "the object is read-only"},
      {-48216, "out of object heap"},
      {-48223, "invalid item in the data"},
      {-48224, "a function object in the data where none is allowed"},
      {-48400, "wrong type: a frame was expected"},
      {-48401, "wrong type: an array was expected"},
      {-48402, "wrong type: a string was expected"},
      {-48403, "wrong type: a pointer was expected"},
      {-48404, "wrong type: a number was expected"},
      {-48405, "wrong type: a real was expected"},
      {-48406, "wrong type: an integer was expected"},
      {-48407, "wrong type: a character was expected"},
      {-48408, "wrong type: a binary was expected"},
      {-48409, "wrong type: a path was expected"},
      {-48410, "wrong type: a symbol was expected"},
      {-48411, "wrong type: a function was expected"},
      {-48412, "wrong type: a frame or an array was expected"},
      {-48426, "wrong type: a plain (not rich) string was expected"},
      {-48803, "wrong number of arguments"},
      {-48807, "undefined variable"},
      {-48808, "undefined global function"},
      {-48809, "undefined method"},
      {-48811, "a slot was read from nil"},
      // The system, packages and store media.
      {-10007, "no memory"},
      {-10061, "permission violation"},
      {-10401, "bad package"},
      {-10402, "the package already exists"},
      {-10403, "bad package version"},
      {-10404, "unexpected end of package"},
      {-10405, "unexpected end of a package part"},
      {-10408, "no such package"},
      {-10409, "a newer version is already installed"},
      {-10410, "an older version is already installed"},
      {-10411, "the package is busy"},
      {-10605, "the store is write-protected"},
      {-10612, "the card is full"},
      {-10617, "the store is full"},
      {-10622, "the object is too big for the store"},
      // Communications.
      {-7000, "out of memory"},
      {-16005, "the request was cancelled"},
      {-16009, "not connected"},
      {-16011, "the retransmission limit was reached"},
      {-16013, "the connection was aborted"},
      {-18004, "a CRC error on input"},
      {-18012, "the serial line timed out"},
      {-20001, "the MNP negotiation failed"},
      {-20002, "the MNP connection timed out"},
      {-20003, "MNP is not connected"},
      {-20004, "the MNP connection was aborted"},
      {-20006, "the MNP connection's retry limit was reached"},
      {-20010, "the MNP handshake failed"},
  };
  return table;
}

// Both ends of the range are inclusive, -98999 to -98000, and the three small codes are listed
// singly because they lie outside it. A library code added elsewhere must be named here too, or
// Describe would report it as a refusal by the Newton. Note how close the numbers look: -28 is the
// library's, -28001 is the Newton's.
bool IsLibraryCode(int32_t code) { return code == -28 || code == -50 || code == -108 || (code <= -98000 && code >= -98999); }

}  // namespace

// An unknown code is no error here: it gives an empty string, and Describe chooses the fallback
// words by the code's side.
std::string CodeMeaning(int32_t code) {
  // The iterator is compared with end() before it is read; for an unlisted code there is no pair
  // behind it.
  auto it = Table().find(code);
  return it == Table().end() ? "" : it->second;
}

// Works by exclusion and does not look at the table: -28022 is a device code, and so would be an
// unlisted -12345, while -50 and -98301 are not. Zero and positive numbers give false. The wrapper
// code -98606 lies in the library's range, so on its own it gives false as well.
bool IsDeviceCode(int32_t code) { return code < 0 && !IsLibraryCode(code); }

// The answer depends on this list alone, neither on a range nor on the table. A timeout, -98301,
// gives true; a malformed packet, -98404, gives false although the link is involved. The listed
// codes are all the library's, so a code of the Newton's own gives false, even -28030, which the
// table words as "disconnected".
bool IsLinkCode(int32_t code) {
  switch (code) {
    // The first row holds failures of the transfer, the pipe and the serial link, the second those
    // of the docking session above them. A new library code that ends the link has to be added
    // here by hand, as the default answer is false.
    case -28: case -98300: case -98301: case -98302: case -98303: case -98305: case -98308: case -98309:
    case -98400: case -98409: case -98410: case -98412:
      return true;
    default:
      return false;
  }
}

// Puts the operation, the meaning and the number into one sentence. With "Installing" and -10617
// the result is "Installing failed: the Newton refused: the store is full (-10617, -98606)"; with
// -98410 it is "Installing failed: a packet did not arrive in time (-98410)".
std::string Describe(const std::string& doing, int32_t code) {
  std::string meaning = CodeMeaning(code);
  // The side is asked before the fallback words are chosen, so an unlisted code from the Newton is
  // still put down to the Newton: -12345 reads "the Newton refused: an error it did not explain".
  if (IsDeviceCode(code)) {
    if (meaning.empty()) meaning = "an error it did not explain";
    // The Newton's code comes first and the library's wrapper code second, so both numbers can be
    // looked up from one message.
    return doing + " failed: the Newton refused: " + meaning + " (" + std::to_string(code) + ", " +
           std::to_string(kDeviceError) + ")";
  }
  // Reached by unlisted library codes and also by zero and positive numbers, so Describe returns a
  // full sentence for whatever integer it is given.
  if (meaning.empty()) meaning = "an unknown error";
  return doing + " failed: " + meaning + " (" + std::to_string(code) + ")";
}

// The exit status is 1 for whatever code comes in, a link code included; IsLinkCode is not asked
// here. A caller that wants the connection status, 3, has to test the code and build its own
// Failure.
Failure DeviceFailure(const std::string& doing, int32_t code) {
  return Failure(kDataError, Describe(doing, code));
}

}  // namespace dock
