// The C interface of our DIL2 library: frames (FD_), communications pipes (CD_), protocol sessions (PD_).
#ifndef DIL2_H
#define DIL2_H

#include <stdint.h>

#if defined(_WIN32)
#  define DIL2_CALL __cdecl
#  if defined(DIL2_BUILDING)
#    define DIL2_API __declspec(dllexport)
#  elif defined(DIL2_STATIC)
#    define DIL2_API
#  else
#    define DIL2_API __declspec(dllimport)
#  endif
#else
#  define DIL2_CALL
#  define DIL2_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Types. Every handle and reference is a 32-bit value, never a pointer: each carries a
// generation, so a freed, reused or invented value is reported as an error, never followed.

typedef uint32_t DILRef;      // a frame object reference (see "References" below)
typedef uint32_t DILPipe;     // a communications pipe made by a CD_Create call; 0 is none
typedef uint32_t DILSession;  // a protocol session made by PD_CreateSession; 0 is none
typedef uint32_t DILCursor;   // a soup cursor made by PD_Query; 0 is none
typedef int32_t DILError;     // 0 is success

// References (low two bits are the tag):
//   tag 0  integer: value << 2, 30-bit signed
//   tag 1  pointer object (frame, array, string, symbol, real, binary, large binary)
//   tag 2  immediate: nil is 2, true is 10, a character is (code << 4) | 6
//   tag 3  magic pointer
enum {
  kDILRefNil = 2,
  kDILRefTrue = 10,
};

// ---------------------------------------------------------------------------------------------
// Error codes. 0 is success. -28, -50 and -108 keep their usual meanings (no transfer possible,
// bad argument, out of memory). -98606 means the device reported an error: PD_GetNewtonError
// gives the device's own code. The library's other codes lie in -98000 to -98999.
enum {
  kDILErrNone = 0,
  kDILErrTransfer = -28,    // a transfer that nothing could carry out
  kDILErrParam = -50,       // a bad argument (null pointer, negative size, missing text)
  kDILErrMemory = -108,     // memory could not be had

  // General
  kDILErrNotAvailable = -98001,      // this transport or feature does not exist on this platform
  kDILErrNotStarted = -98002,        // the family's Startup has not run (or Shutdown has)
  kDILErrInternal = -98003,          // an unexpected failure inside the library

  // Frames
  kDILErrBadRef = -98100,            // a freed, reused or invented reference
  kDILErrWrongKind = -98101,         // the reference is not of the kind the call needs
  kDILErrIndexRange = -98102,        // an array or slot index outside the object
  kDILErrIntRange = -98103,          // an integer outside the 30-bit range of a reference
  kDILErrBufferTooSmall = -98104,    // FD_GetString's buffer did not hold the whole text
  kDILErrBadText = -98105,           // text that is not valid UTF-8, or a symbol name that is not ASCII
  kDILErrNoSlot = -98106,            // the frame has no slot of that name
  kDILErrTooLarge = -98107,          // a size beyond what an object may hold
  kDILErrCallback = -98108,          // a print, write or read callback gave back a failure that was not negative
  kDILErrChanged = -98109,           // the object changed while FD_PrintObject handed on its text (its callback or another thread)

  // NSOF (FD_Unflatten, and objects received from a device)
  kDILErrNsofVersion = -98200,       // the stream does not start with the NSOF version byte
  kDILErrNsofTag = -98201,           // an unknown object tag
  kDILErrNsofLength = -98202,        // a declared length, count or size beyond its limit, or negative
  kDILErrNsofDepth = -98203,         // nesting deeper than the limit
  kDILErrNsofPrecedent = -98204,     // a precedent that names no object read so far
  kDILErrNsofTruncated = -98205,     // the stream ended inside an object
  kDILErrNsofTooMany = -98206,       // more objects, or more decoded bytes, than one stream may hold
  kDILErrNsofFormat = -98207,        // a value that is malformed for its tag (e.g. a slot tag that is not a symbol)

  // Communications pipes
  kDILErrBadPipe = -98300,           // a freed, reused or invented pipe handle
  kDILErrTimeout = -98301,           // the pipe's time-out passed before the transfer completed
  kDILErrPeerClosed = -98302,        // the other end closed or reset the connection
  kDILErrPipeState = -98303,         // the pipe is not in the state the call needs (not listening, not connected)
  kDILErrMnpOverTcp = -98304,        // no longer given: a device speaking MNP over TCP is accepted (number kept)
  kDILErrSocket = -98305,            // the system refused a socket operation
  kDILErrAddress = -98306,           // the listening address setting is not a usable address
  kDILErrPort = -98307,              // a port number outside 0..65535, or a port already in use
  kDILErrMnpDisconnected = -98308,   // the device ended the MNP link (LD) while it was in use
  kDILErrMnpNoAck = -98309,          // the device stopped acknowledging MNP frames sent again and again
  kDILErrMnpNegotiation = -98310,    // the device's MNP link request could not be used, or the link did not come up
  kDILErrBaud = -98311,              // a serial speed outside 2400..230400, or one the port refuses
  kDILErrSerialPort = -98312,        // a serial port number below 1, or a port that cannot be opened or set up
  kDILErrMnpWindow = -98313,         // the MNP window setting is not a whole number from 1 to 8

  // Protocol sessions
  kDILErrBadSession = -98400,        // a freed, reused or invented session handle
  kDILErrBadCursor = -98401,         // a freed, reused or invented cursor handle
  kDILErrPacketTooLarge = -98402,    // the device announced a packet larger than the packet limit
  kDILErrUnexpected = -98403,        // the device sent a command that is not a valid answer here, or an answer of the wrong shape
  kDILErrMalformed = -98404,         // a packet whose data does not have the command's layout
  kDILErrHandshake = -98405,         // the device did not complete the docking handshake
  kDILErrPassword = -98406,          // the device's password answer does not match the password
  kDILErrUnsupported = -98407,       // the device does not support this command
  kDILErrNoEntryId = -98408,         // an entry without a _uniqueID slot
  kDILErrSessionClosed = -98409,     // the session has ended (disconnect, or a transport failure)
  kDILErrDeadline = -98410,          // a packet did not arrive in full within the session's wait (its time-out, stretched by the device's 'helo's)
  kDILErrCancelled = -98411,         // the device cancelled the operation
  kDILErrPacketHeader = -98412,      // bytes from the device that do not start a Dock packet of definite length
  kDILErrPackageShort = -98413,      // the package reader failed or ended before the package's length
  kDILErrSessionBusy = -98414,       // a call that needs the device, made from inside that session's own callbacks
  kDILErrNewtonBusy = -98415,        // the Newton is in an operation its owner started (a browse or install): PD_Idle serves it
  kDILErrNoDevicePassword = -98416,  // a password was given, and each answer of the device was that of one without a password
  kDILErrOutOfStep = -98417,         // the device answered out of step: what came answers an earlier request (an entry of another id, an id already given, an entry the cursor just gave) and no answer of this request's own followed; the session goes on

  kDILErrDevice = -98606,            // the device reported an error; PD_GetNewtonError gives its code
};

// ---------------------------------------------------------------------------------------------
// Callbacks. All are cdecl and receive the user-data value that was passed with them.

// Receives one piece of printed text (zero-terminated, UTF-8); `unused` is always 0.
// The result is not used by the library.
typedef int32_t(DIL2_CALL* DILPrintProc)(const char* text, int32_t unused, void* user);

// Receives `count` bytes of a flattened object. 0 or `count` means all were written; any other
// result ends the flatten: a negative one is returned as its error, a positive one as kDILErrCallback.
typedef int32_t(DIL2_CALL* DILWriteProc)(const void* bytes, int32_t count, void* user);

// Fills `buffer` (cleared to zeros before each call) with up to `count` bytes.
// 0: all `count` bytes are there. 1 .. count-1: that many bytes are there and the source has
// nothing more. A negative result is an error that ends the call with that code; a result above
// `count` is treated as `count`.
typedef int32_t(DIL2_CALL* DILReadProc)(void* buffer, int32_t count, void* user);

// Transfer callbacks of a protocol session (PD_CreateSession). Each returns 0 on success or an
// error code, which ends the exchange that needed the transfer with that code.
// Reads exactly `count` bytes into `buffer` (within the transport's own time-out).
typedef int32_t(DIL2_CALL* DILSessionReadProc)(void* buffer, int32_t count, void* user);
// Stores the number of bytes that can be read without waiting. While a session waits for the
// device it asks again and again, with growing pauses of up to 2 ms; when the count came from
// CD_BytesAvailable on a library pipe that held nothing, it sleeps in that pipe until bytes come
// instead (at most 20 ms before asking again).
typedef int32_t(DIL2_CALL* DILSessionAvailableProc)(int32_t* count, void* user);
// Writes `count` bytes; a negative count asks for buffered output to be flushed, and `buffer`
// is then not used.
typedef int32_t(DIL2_CALL* DILSessionWriteProc)(const void* buffer, int32_t count, void* user);

// ---------------------------------------------------------------------------------------------
// FD_: frame objects.
//
// Ownership: what a make call, FD_Unflatten, a fetch from the device, a removal or a
// displacement hands back is owned by the caller. Storing a value in a container passes
// ownership to the container; one value may lie in several containers. What a getter hands back
// (slot value, element, slot name, class) is borrowed, valid while its container lives.
// FD_Dispose and FD_DeepDispose give up ownership: an object is freed when it is neither owned
// nor inside a live container, and freeing it releases what it holds (a cycle that nothing owned
// reaches is freed too). Disposing a borrowed object that a container holds changes nothing.
//
// Calls that return a value record their outcome for FD_GetError (0 after a success).

// Starts the frame family. `reserved` must be 0; `alignment` is 8. Calling it again while started
// changes nothing and succeeds.
DIL2_API int32_t DIL2_CALL FD_RealStartup(int32_t reserved, int32_t alignment);
// Ends the frame family: every object still alive is freed and every reference becomes invalid.
DIL2_API int32_t DIL2_CALL FD_Shutdown(void);
// The bytes held by live objects.
DIL2_API int32_t DIL2_CALL FD_AllocatedMemory(void);
// The code of the last value-returning FD_ call (and of PD_GetNewtonInfo).
DIL2_API int32_t DIL2_CALL FD_GetError(void);

// Kind tests: non-zero for yes; 0 for no or for a bad reference (FD_GetError tells which).
DIL2_API int32_t DIL2_CALL FD_IsPointerObject(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsImmediate(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsMagicPointer(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsInt(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsChar(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsNIL(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsBoolean(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsFrame(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsArray(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsBinary(DILRef ref);  // strings, symbols and reals are binaries too
DIL2_API int32_t DIL2_CALL FD_IsString(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsSymbol(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsReal(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_IsLargeBinary(DILRef ref);
// Non-zero when `ref`'s class (a frame's class slot, an array's or binary's class) is `className`
// or a subclass of it by NewtonScript's dotted rule ('a.b.c is a subclass of 'a.b and 'a).
DIL2_API int32_t DIL2_CALL FD_IsSubClass(DILRef ref, const char* className);

// Values.
// Slots of a frame, elements of an array, bytes of a binary (a string's include its terminator).
DIL2_API int32_t DIL2_CALL FD_GetLength(DILRef ref);
// Copies a string's text as UTF-8 ending in a zero byte into `buffer` of `size` bytes; never
// writes past `size` and never cuts a character. kDILErrBufferTooSmall when the text was cut.
DIL2_API int32_t DIL2_CALL FD_GetString(DILRef ref, char* buffer, int32_t size);
// The symbol's name, owned by the library and valid while the symbol lives; "" on error.
DIL2_API const char* DIL2_CALL FD_GetSymbol(DILRef ref);
// The character's 16-bit Unicode code.
DIL2_API int32_t DIL2_CALL FD_GetChar(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_GetInt(DILRef ref);
DIL2_API double DIL2_CALL FD_GetReal(DILRef ref);  // an integer is read as a real too

// Makers: each hands back a reference owned by the caller (or nil, with FD_GetError telling why).
DIL2_API DILRef DIL2_CALL FD_MakeInt(int32_t value);
DIL2_API DILRef DIL2_CALL FD_MakeReal(double value);
DIL2_API DILRef DIL2_CALL FD_MakeChar(uint32_t code);  // a 16-bit Unicode code
DIL2_API DILRef DIL2_CALL FD_MakeString(const char* text);  // UTF-8
DIL2_API DILRef DIL2_CALL FD_MakeSymbol(const char* name);  // ASCII
DIL2_API DILRef DIL2_CALL FD_MakeFrame(void);
// An array of `size` nil elements; `className` null (or "") gives the plain class 'array.
DIL2_API DILRef DIL2_CALL FD_MakeArray(int32_t size, const char* className);

// Disposal: give up the caller's ownership (see Ownership above). FD_Dispose and FD_DeepDispose
// do the same for our model; both are kept because callers use both.
DIL2_API int32_t DIL2_CALL FD_Dispose(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_DeepDispose(DILRef ref);

// Arrays. `item` passes into the array's ownership.
DIL2_API int32_t DIL2_CALL FD_AppendArraySlot(DILRef array, DILRef item);
DIL2_API int32_t DIL2_CALL FD_InsertArraySlot(DILRef array, int32_t index, DILRef item);
// Hands back the displaced element, owned by the caller.
DIL2_API DILRef DIL2_CALL FD_SetArraySlot(DILRef array, int32_t index, DILRef item);
// Hands back the removed element, owned by the caller, or nil.
DIL2_API DILRef DIL2_CALL FD_RemoveArraySlot(DILRef array, int32_t index);
// Borrowed element.
DIL2_API DILRef DIL2_CALL FD_GetArraySlot(DILRef array, int32_t index);

// Frames. Slot names are ASCII symbols compared without case.
// Hands back the displaced value (owned by the caller), or nil when the slot is new.
DIL2_API DILRef DIL2_CALL FD_SetFrameSlot(DILRef frame, const char* slotName, DILRef item);
// Hands back the removed value (owned by the caller), or nil when there was no such slot.
DIL2_API DILRef DIL2_CALL FD_RemoveFrameSlot(DILRef frame, const char* slotName);
DIL2_API int32_t DIL2_CALL FD_FrameHasSlot(DILRef frame, const char* slotName);
// Borrowed values and names. FD_GetFrameSlot gives nil with kDILErrNoSlot for a missing slot.
DIL2_API DILRef DIL2_CALL FD_GetFrameSlot(DILRef frame, const char* slotName);
DIL2_API DILRef DIL2_CALL FD_GetIndFrameSlot(DILRef frame, int32_t index);
DIL2_API DILRef DIL2_CALL FD_GetIndFrameSlotName(DILRef frame, int32_t index);

// Classes of frames (their class slot), arrays and binaries. FD_GetClass's result is borrowed;
// FD_SetClass stores `classRef` (a symbol) in the object.
DIL2_API DILRef DIL2_CALL FD_GetClass(DILRef ref);
DIL2_API int32_t DIL2_CALL FD_SetClass(DILRef ref, DILRef classRef);

// Printing in NewtonScript literal syntax; each piece of text goes to `proc` in order, lines end
// with `lineEnd` (null gives "\n"). Shared and cyclic structure is printed without looping.
DIL2_API int32_t DIL2_CALL FD_PrintObject(DILRef ref, const char* lineEnd, DILPrintProc proc, void* user);

// NSOF: FD_Flatten writes `ref` as one stream through `proc`; FD_Unflatten reads one stream
// through `proc` and hands back a new object owned by the caller (nil with FD_GetError on failure,
// nothing of it left behind).
DIL2_API int32_t DIL2_CALL FD_Flatten(DILRef ref, DILWriteProc proc, void* user);
DIL2_API DILRef DIL2_CALL FD_Unflatten(DILReadProc proc, void* user);

// ---------------------------------------------------------------------------------------------
// CD_: communications pipes.

// Pipe states, as CD_GetState gives them.
enum {
  kCDStateIdle = 0,          // made, not listening
  kCDStateClosed = 1,        // disposed or never valid
  kCDStateDisconnected = 2,  // a connection existed and has ended
  kCDStateListening = 3,     // waiting for a device to call in
  kCDStatePending = 4,       // a device has called in and waits to be accepted
  kCDStateConnected = 5,     // accepted; bytes can move
};

DIL2_API int32_t DIL2_CALL CD_Startup(void);
DIL2_API int32_t DIL2_CALL CD_Shutdown(void);

// 0 where the transport is available, else kDILErrNotAvailable.
DIL2_API int32_t DIL2_CALL CD_CheckADSP(void);
DIL2_API int32_t DIL2_CALL CD_CheckMNPSerial(void);
DIL2_API int32_t DIL2_CALL CD_CheckTCP(void);
DIL2_API int32_t DIL2_CALL CD_CheckCTB(const char* toolName);

// Makers: 0 with the new pipe written to *pipe, else an error code and *pipe untouched.
DIL2_API int32_t DIL2_CALL CD_CreateADSP(DILPipe* pipe, const char* name, const char* type);
DIL2_API int32_t DIL2_CALL CD_CreateMNPSerial(DILPipe* pipe, int32_t portNum, int32_t baud);
// A pipe that listens on TCP port `portNum` for a device to call in.
DIL2_API int32_t DIL2_CALL CD_CreateTCP(DILPipe* pipe, int32_t portNum);
DIL2_API int32_t DIL2_CALL CD_CreateCTB(DILPipe* pipe, const char* toolName, const char* config);

DIL2_API int32_t DIL2_CALL CD_StartListening(DILPipe pipe);
// One of the kCDState values (kCDStateClosed for a bad handle).
DIL2_API int32_t DIL2_CALL CD_GetState(DILPipe pipe);
DIL2_API int32_t DIL2_CALL CD_Accept(DILPipe pipe);
// Reads exactly `count` bytes within the pipe's time-out.
DIL2_API int32_t DIL2_CALL CD_Read(DILPipe pipe, void* buffer, int32_t count);
DIL2_API int32_t DIL2_CALL CD_Write(DILPipe pipe, const void* buffer, int32_t count);
DIL2_API int32_t DIL2_CALL CD_BytesAvailable(DILPipe pipe, int32_t* count);
DIL2_API int32_t DIL2_CALL CD_FlushOutput(DILPipe pipe);
DIL2_API int32_t DIL2_CALL CD_Idle(DILPipe pipe);
// Bounds each transfer on the pipe; a session over the pipe takes it as its time-out (see
// DILX_SetTimeoutMs in dil2_ext.h).
DIL2_API int32_t DIL2_CALL CD_SetTimeout(DILPipe pipe, int32_t seconds);
DIL2_API int32_t DIL2_CALL CD_Disconnect(DILPipe pipe);
DIL2_API int32_t DIL2_CALL CD_Dispose(DILPipe pipe);

// ---------------------------------------------------------------------------------------------
// PD_: protocol sessions.

// The device-information record: 18 words, in the device's order. Words the device did not send
// are 0. It belongs to the library and stays valid until the library is unloaded.
typedef struct DILNewtonInfo {
  uint32_t newtonID;
  uint32_t manufacturer;
  uint32_t machineType;
  uint32_t romVersion;
  uint32_t romStage;
  uint32_t ramSize;
  uint32_t screenHeight;
  uint32_t screenWidth;
  uint32_t patchVersion;
  uint32_t nosVersion;
  uint32_t internalStoreSig;
  uint32_t screenResolutionV;
  uint32_t screenResolutionH;
  uint32_t screenDepth;
  uint32_t systemFlags;
  uint32_t serialNumber0;
  uint32_t serialNumber1;
  uint32_t targetProtocol;
} DILNewtonInfo;

DIL2_API int32_t DIL2_CALL PD_Startup(void);
DIL2_API int32_t DIL2_CALL PD_Shutdown(void);

// Runs the docking handshake over the three transfer callbacks and writes the new session to
// *session. `password` is the device's password as UTF-8 text; an empty text means none. The
// device's owner has three attempts to enter a password that matches; kDILErrPassword after that.
DIL2_API int32_t DIL2_CALL PD_CreateSession(DILSession* session, DILSessionReadProc read,
                                            DILSessionAvailableProc available,
                                            DILSessionWriteProc write, void* user,
                                            const char* password);
DIL2_API int32_t DIL2_CALL PD_Dispose(DILSession session);
// Handles what the device sent unasked, and sends 'helo' after half the session's time-out without
// traffic; 0 or the error that ended the session.
DIL2_API int32_t DIL2_CALL PD_Idle(DILSession session);
DIL2_API int32_t DIL2_CALL PD_SetStatusText(DILSession session, const char* text);
// The device's own code behind the last kDILErrDevice of `session`; with 0, that of the last
// PD_CreateSession that failed with kDILErrDevice.
DIL2_API int32_t DIL2_CALL PD_GetNewtonError(DILSession session);
// The session's device-information record (null on error); FD_GetError gives this call's code.
DIL2_API const DILNewtonInfo* DIL2_CALL PD_GetNewtonInfo(DILSession session);

// Fetches write an object owned by the caller to *result on success.
DIL2_API int32_t DIL2_CALL PD_GetNewtonData(DILSession session, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_GetNewtonName(DILSession session, DILRef* result);

// Stores and soups.
DIL2_API int32_t DIL2_CALL PD_GetAllStores(DILSession session, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_GetDefaultStore(DILSession session, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_SetCurrentStore(DILSession session, DILRef store, int32_t storeInfo);
DIL2_API int32_t DIL2_CALL PD_GetAllSoups(DILSession session, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_SetCurrentSoup(DILSession session, DILRef soupName);
DIL2_API int32_t DIL2_CALL PD_GetSoupIndexes(DILSession session, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_GetSoupInfo(DILSession session, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_SetSoupInfo(DILSession session, DILRef info);
DIL2_API int32_t DIL2_CALL PD_CreateSoup(DILSession session, DILRef soupName, DILRef indexes);
DIL2_API int32_t DIL2_CALL PD_DeleteSoup(DILSession session);
DIL2_API int32_t DIL2_CALL PD_EmptySoup(DILSession session);

// Answers that belong to an earlier request (a device that sent one twice) are dropped and the
// request's own answer is read; where it does not follow, the call gives kDILErrOutOfStep and the
// session goes on. Such answers are told by what they say: an entry of another _uniqueID than the
// one asked for, a new id already given in the current soup, a cursor's step that gives the entry
// it stands on or one it passed in that direction, a query's cursor id of a cursor still open.

// Entries of the current soup.
DIL2_API int32_t DIL2_CALL PD_GetEntryIDs(DILSession session, DILRef* result);
// The entry whose _uniqueID is `id`.
DIL2_API int32_t DIL2_CALL PD_GetEntry(DILSession session, DILRef* result, int32_t id);
// Writes the new entry's id to *id only on success.
DIL2_API int32_t DIL2_CALL PD_AddEntry(DILSession session, DILRef item, int32_t* id);
DIL2_API int32_t DIL2_CALL PD_ChangeEntry(DILSession session, DILRef item);
DIL2_API int32_t DIL2_CALL PD_DeleteEntry(DILSession session, DILRef item);
DIL2_API int32_t DIL2_CALL PD_DeleteEntryID(DILSession session, DILRef id);
DIL2_API int32_t DIL2_CALL PD_DeleteEntryIDList(DILSession session, DILRef idList);
DIL2_API int32_t DIL2_CALL PD_DeleteEntryList(DILSession session, DILRef itemList);

// Queries and cursors. Cursor movements write the entry (owned by the caller; nil past either end).
DIL2_API int32_t DIL2_CALL PD_Query(DILSession session, DILCursor* cursor, DILRef soupName,
                                    DILRef querySpec);
DIL2_API int32_t DIL2_CALL PD_DisposeCursor(DILCursor cursor);
DIL2_API int32_t DIL2_CALL PD_Entry(DILCursor cursor, DILRef* entry);
DIL2_API int32_t DIL2_CALL PD_Next(DILCursor cursor, DILRef* entry);
DIL2_API int32_t DIL2_CALL PD_Prev(DILCursor cursor, DILRef* entry);
DIL2_API int32_t DIL2_CALL PD_Move(DILCursor cursor, DILRef* entry, int32_t offset);
DIL2_API int32_t DIL2_CALL PD_Reset(DILCursor cursor, DILRef* entry);
DIL2_API int32_t DIL2_CALL PD_ResetToEnd(DILCursor cursor, DILRef* entry);
DIL2_API int32_t DIL2_CALL PD_GotoKey(DILCursor cursor, DILRef* entry, DILRef key);
DIL2_API int32_t DIL2_CALL PD_CountEntries(DILCursor cursor, int32_t* count);

// Remote calls, packages and extensions.
DIL2_API int32_t DIL2_CALL PD_CallGlobalFunction(DILSession session, const char* functionName,
                                                 DILRef args, DILRef* result);
DIL2_API int32_t DIL2_CALL PD_CallRootMethod(DILSession session, const char* methodName,
                                             DILRef args, DILRef* result);
// Sends a package of `length` bytes, read through `reader` in chunks of `chunkSize` bytes.
DIL2_API int32_t DIL2_CALL PD_LoadPackage(DILSession session, int32_t length, int32_t chunkSize,
                                          DILReadProc reader, void* user);
DIL2_API int32_t DIL2_CALL PD_LoadExtension(DILSession session, int32_t extensionID, DILRef extension);
DIL2_API int32_t DIL2_CALL PD_CallExtension(DILSession session, int32_t extensionID, DILRef args,
                                            DILRef* result);
DIL2_API int32_t DIL2_CALL PD_RemoveExtension(DILSession session, int32_t extensionID);

#ifdef __cplusplus
}
#endif

#endif  // DIL2_H
