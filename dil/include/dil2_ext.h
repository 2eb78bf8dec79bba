// Our DIL2's own additions to the C interface: settings and queries for tests, tools and
// benchmarks. The plugins never use them.
#ifndef DIL2_EXT_H
#define DIL2_EXT_H

#include "dil2.h"

#ifdef __cplusplus
extern "C" {
#endif

// Environment settings, read when they are needed (never printed by the library):
//   DIL2_TCP_ADDRESS  an IPv4 address: TCP pipes listen on it alone (unset: every interface);
//                     read by CD_CreateTCP, which gives kDILErrAddress when it is not usable.
//   DIL2_PASSWORD     the device's password, used by PD_CreateSession when the password it is
//                     given is empty (unset: no password). DILX_SetDefaultPassword overrides it.
//   DIL2_SERIAL_<n>   the device of serial port n for CD_CreateMNPSerial (for example
//                     DIL2_SERIAL_1=/dev/ttyUSB0, or DIL2_SERIAL_2=COM7 on Windows); unset or
//                     empty: /dev/ttyS<n-1> on Linux, COMn on Windows. Speeds: 2400, 4800, 9600,
//                     19200, 38400, 57600, 115200 or 230400 (any other gives kDILErrBaud).
//   DIL2_PACKAGE_FOLDER  a folder whose packages the Newton's owner may install from the Newton
//                     (Install Package on its Connection screen); read when a session docks. Set:
//                     the handshake offers Install, the session ends its own operation at its
//                     first PD_Idle, and PD_Idle serves the Newton's browser and install. The
//                     Newton sees one drive or volume standing for the folder, nothing above it.
//   DIL2_DESKTOP_TYPE  "windows" (the default) or "mac": the desktop type 'dinf' declares, which
//                     chooses the form of the Newton's browser. Read when a session docks.
//   DIL2_BROWSE_LOG   a file the library appends a line to for each thing the Newton's browser
//                     does, fields separated by tabs: "browse"; "send", name, bytes; "installed",
//                     name, 0; "failed", name, the Newton's code; "cancelled" (and the name when a
//                     package was under way); "refused", name; "no answer", name. Names are those
//                     the Newton sees, below the package folder.

// The largest package a session installs (PD_LoadPackage, and a package the Newton picks).
#define DILX_MAX_PACKAGE_BYTES (64u << 20)

// The TCP port a pipe made by CD_CreateTCP listens on (the free port that port 0 took).
DIL2_API int32_t DIL2_CALL DILX_GetTCPPort(DILPipe pipe, int32_t* port);
// The pipe's time-out in milliseconds (CD_SetTimeout sets whole seconds). Either bounds each
// transfer on the pipe, and, once set (to more than 0), is the time-out of the sessions whose
// transfer callbacks ask the pipe for its byte count: their wait for each answer, and the 'stim'
// they send (whole seconds, rounded up), in place of DILX_SetSessionTimeout's.
DIL2_API int32_t DIL2_CALL DILX_SetTimeoutMs(DILPipe pipe, int32_t milliseconds);

// MNP link timers (serial pipes, and TCP pipes whose device speaks MNP), for every link, the ones
// that exist too; 0 restores the default. Retransmit time (default 1,000 ms): an LT or LR that
// has not been acknowledged within it is sent again, twelve sends in all before the call ends
// with kDILErrMnpNoAck (kDILErrMnpNegotiation while the link is being set up). Ack time
// (default 2,000 ms): a receiver that hears nothing for this long after its last LA sends that
// LA once more, for a device whose LA got lost and that never sends again. Serial pipes add the
// time two full frames take at their speed to both.
DIL2_API int32_t DIL2_CALL DILX_SetMnpRetransmitTime(int32_t milliseconds);
DIL2_API int32_t DIL2_CALL DILX_SetMnpAckTime(int32_t milliseconds);

// How long a session waits for each packet from the device, in milliseconds, for sessions made
// from now on and those that exist, in place of the session's time-out (for tests; 'stim' is left
// as it is); 0 restores the default. Each 'helo' the device sends meanwhile starts the wait
// again, up to ten waits in all; a wait that ends ends the session (kDILErrDeadline).
DIL2_API int32_t DIL2_CALL DILX_SetPacketDeadline(int32_t milliseconds);
// The session time-out in seconds (default 30; 0 restores it): the wait for each answer and the
// 'stim' that PD_CreateSession sends, for sessions whose pipe has no time-out of the caller's
// (custom pipes, library pipes left at their default).
DIL2_API int32_t DIL2_CALL DILX_SetSessionTimeout(int32_t seconds);
// The silence after which PD_Idle sends 'helo' to keep the device's session open, in milliseconds;
// 0 restores the default, half the session's time-out.
DIL2_API int32_t DIL2_CALL DILX_SetHelloInterval(int32_t milliseconds);
// Replaces the random desktop challenge of later handshakes by a fixed one (for transcripts in
// tests); fixed 0 returns to random challenges.
DIL2_API int32_t DIL2_CALL DILX_SetChallenge(int32_t fixed, uint32_t high, uint32_t low);
// The password used when PD_CreateSession is given an empty one, in place of DIL2_PASSWORD;
// null returns to the environment setting. The text is copied and wiped when replaced.
DIL2_API int32_t DIL2_CALL DILX_SetDefaultPassword(const char* password);

// The package folder in place of DIL2_PACKAGE_FOLDER (UTF-8; "" serves none), for sessions
// docked from now on; null returns to the environment setting.
DIL2_API int32_t DIL2_CALL DILX_SetPackageFolder(const char* folder);
// The desktop type in place of DIL2_DESKTOP_TYPE: 0 Mac, 1 Windows, -1 back to the environment
// setting; kDILErrParam for any other.
DIL2_API int32_t DIL2_CALL DILX_SetDesktopType(int32_t type);
// The browse log in place of DIL2_BROWSE_LOG (UTF-8; "" writes none); null returns to the
// environment setting.
DIL2_API int32_t DIL2_CALL DILX_SetBrowseLog(const char* file);

// Test only: mode 1 fails the nth allocation from now, mode 2 every allocation from the nth on, counted on the calling thread alone; mode 0 (or n <= 0) turns failure off. Returns 0.
DIL2_API int32_t DIL2_CALL DILX_FailAllocation(int32_t mode, int32_t n);
// The allocations counted on the calling thread since the last DILX_FailAllocation.
DIL2_API int32_t DIL2_CALL DILX_AllocationCount(int32_t* count);
// Test only: the bytes one NSOF stream may hold, read or written (at most the default, 64 MiB);
// 0 restores the default. Process-wide. kDILErrParam when negative or above the default.
DIL2_API int32_t DIL2_CALL DILX_SetStreamLimit(int32_t bytes);
// Test only: the memory the objects read from one NSOF stream may take, counted as they grow
// (at most the default, 256 MiB); 0 restores the default. Process-wide. kDILErrParam when
// negative or above the default.
DIL2_API int32_t DIL2_CALL DILX_SetDecodedLimit(int32_t bytes);

#ifdef __cplusplus
}
#endif

#endif  // DIL2_EXT_H
