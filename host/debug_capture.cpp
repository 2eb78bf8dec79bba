// Reading the debugger output: the stand-in's capture on Linux, a vectored exception handler on Windows.
#include "host/debug_capture.h"

#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include "debug_output_capture.h"
#endif

namespace host {
namespace {

#if defined(_WIN32)

// OutputDebugStringA raises this exception with two parameters: the length of the text including
// its NUL, and the text's address. A vectored handler sees it before any frame-based handler.
constexpr DWORD kDebugPrint = 0x40010006;  // DBG_PRINTEXCEPTION_C

struct Capture {
  std::mutex mutex;
  std::vector<std::string> texts;
  bool echo = false;
};

Capture& TheCapture() {
  static Capture* capture = new Capture;  // never destroyed: DLLs may write while the process ends
  return *capture;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
  if (!rec || rec->ExceptionCode != kDebugPrint || rec->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  size_t length = static_cast<size_t>(rec->ExceptionInformation[0]);
  const char* text = reinterpret_cast<const char*>(rec->ExceptionInformation[1]);
  std::string copy = text && length > 0 ? std::string(text, length - 1) : std::string();
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  if (c.echo) {
    std::fputs(copy.c_str(), stderr);
    std::fflush(stderr);
  }
  c.texts.push_back(std::move(copy));
  return EXCEPTION_CONTINUE_EXECUTION;
}

void Install() {
  static bool installed = [] { return AddVectoredExceptionHandler(1, &OnException) != nullptr; }();
  (void)installed;
}

size_t Count() {
  Install();
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  return c.texts.size();
}

std::string TextAt(size_t index) {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  return index < c.texts.size() ? c.texts[index] : std::string();
}

void Echo(bool on) {
  Install();
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.echo = on;
}

#else

size_t Count() { return DebugOutputCount(); }

std::string TextAt(size_t index) {
  size_t length = 0;
  const char* text = DebugOutputText(index, &length);
  return text ? std::string(text, length) : std::string();
}

void Echo(bool on) { DebugOutputSetEcho(on ? 1 : 0); }

#endif

}  // namespace

DebugMark DebugOutputMark() { return DebugMark{Count()}; }

std::vector<std::string> DebugTextsSince(DebugMark mark) {
  std::vector<std::string> out;
  size_t end = Count();
  for (size_t i = mark.index; i < end; ++i) out.push_back(TextAt(i));
  return out;
}

std::string DebugOutputSince(DebugMark mark) {
  std::string out;
  for (const std::string& t : DebugTextsSince(mark)) out += t;
  return out;
}

std::vector<std::string> DebugLinesSince(DebugMark mark) {
  std::vector<std::string> lines;
  std::string all = DebugOutputSince(mark);
  size_t start = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void SetDebugEcho(bool on) { Echo(on); }

}  // namespace host
