// The interrupt flag and the handlers that set it.
#include "interrupt.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "errors.h"

namespace dock {

namespace {

std::atomic<bool> g_interrupted{false};

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted = true;
  return TRUE;
}
#else
void OnSignal(int) { g_interrupted = true; }
#endif

}  // namespace

void InstallInterruptHandler() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a request under way completes; the tool stops after it
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() { return g_interrupted; }
void RequestInterrupt() { g_interrupted = true; }
void ClearInterrupt() { g_interrupted = false; }

void StopIfInterrupted() {
  if (g_interrupted) throw Failure(kInterrupted, "interrupted");
}

}  // namespace dock
