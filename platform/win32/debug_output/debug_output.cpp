// The stand-in OutputDebugStringA: every text is kept, in order, for the life of the process.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "debug_output_capture.h"

namespace {

struct Capture {
  std::mutex mutex;
  std::deque<std::string> texts;  // a deque keeps each text where it is as more arrive
  bool echo = false;
};

Capture& TheCapture() {
  static Capture* capture = new Capture;  // never destroyed: plugins may write while the process ends
  return *capture;
}

}  // namespace

extern "C" void OutputDebugStringA(const char* text) {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.texts.emplace_back(text ? text : "");
  if (c.echo) {
    std::fputs(c.texts.back().c_str(), stderr);
    std::fflush(stderr);
  }
}

extern "C" size_t DebugOutputCount(void) {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  return c.texts.size();
}

extern "C" const char* DebugOutputText(size_t index, size_t* length) {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  if (index >= c.texts.size()) return nullptr;
  if (length) *length = c.texts[index].size();
  return c.texts[index].c_str();
}

extern "C" void DebugOutputSetEcho(int on) {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.echo = on != 0;
}
