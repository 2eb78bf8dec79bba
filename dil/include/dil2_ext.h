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

// The TCP port a pipe made by CD_CreateTCP listens on (the free port that port 0 took).
DIL2_API int32_t DIL2_CALL DILX_GetTCPPort(DILPipe pipe, int32_t* port);
// The pipe's time-out in milliseconds (CD_SetTimeout sets whole seconds).
DIL2_API int32_t DIL2_CALL DILX_SetTimeoutMs(DILPipe pipe, int32_t milliseconds);

// The deadline of every packet a session reads from the device, in milliseconds, for sessions
// made from now on and those that exist; 0 restores the default (the session time-out).
DIL2_API int32_t DIL2_CALL DILX_SetPacketDeadline(int32_t milliseconds);
// The session time-out in seconds that PD_CreateSession sends to the device (default 30);
// 0 restores the default.
DIL2_API int32_t DIL2_CALL DILX_SetSessionTimeout(int32_t seconds);
// The silence after which PD_Idle sends 'helo' to keep the device's session open, in milliseconds
// (default 30,000); 0 restores the default.
DIL2_API int32_t DIL2_CALL DILX_SetHelloInterval(int32_t milliseconds);
// Replaces the random desktop challenge of later handshakes by a fixed one (for transcripts in
// tests); fixed 0 returns to random challenges.
DIL2_API int32_t DIL2_CALL DILX_SetChallenge(int32_t fixed, uint32_t high, uint32_t low);
// The password used when PD_CreateSession is given an empty one, in place of DIL2_PASSWORD;
// null returns to the environment setting. The text is copied and wiped when replaced.
DIL2_API int32_t DIL2_CALL DILX_SetDefaultPassword(const char* password);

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
