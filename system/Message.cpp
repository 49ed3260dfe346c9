#include "system/Message.h"

#include <cstdio>
#include <mutex>

#include "text/Text.h"

namespace fv {

namespace {

// This state is process-wide on purpose. The message box stands for the
// device's MessageBoxW with no owner window: it is shown from every floor
// (data files read before any window exists, the command line, the dialogs,
// worker threads) and on a desktop there is one box for the process, so
// handing a message object down to every caller would thread a parameter
// through nearly every function for one switch. What each piece is:
//   gMutex            guards the rest: messages come from any thread
//   gShown, gLogged   what was shown and logged, for the tests to read (the
//                     log is bounded); the one record of messages the
//                     program keeps
//   gBackend,         the window's modal box and question box, set by the
//   gQuestionBackend  window while it runs (window/Window) and cleared
//                     when it closes; empty headless and on the command line
//   gToStderr         the process's choice of a quiet standard error
//                     (tests that provoke messages on purpose)
std::mutex gMutex;
std::vector<std::u16string> gShown;
std::vector<std::u16string> gLogged;
std::function<void(std::u16string_view)> gBackend;
std::function<bool(std::u16string_view)> gQuestionBackend;
bool gToStderr = true;

}  // namespace

void showMessage(std::u16string_view text) {
  std::function<void(std::u16string_view)> backend;
  bool toStderr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gShown.emplace_back(text);
    backend = gBackend;
    toStderr = gToStderr;
  }
  if (toStderr) std::fprintf(stderr, "ferrovox: %s\n", toUtf8(text).c_str());
  if (backend) backend(text);
}

bool askQuestion(std::u16string_view text) {
  std::function<bool(std::u16string_view)> backend;
  bool toStderr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gShown.emplace_back(text);
    backend = gQuestionBackend;
    toStderr = gToStderr;
  }
  if (toStderr) std::fprintf(stderr, "ferrovox: %s\n", toUtf8(text).c_str());
  return backend && backend(text);
}

void setQuestionBoxBackend(std::function<bool(std::u16string_view)> backend) {
  std::lock_guard<std::mutex> lock(gMutex);
  gQuestionBackend = std::move(backend);
}

std::vector<std::u16string> takeShownMessages() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::u16string> out;
  out.swap(gShown);
  return out;
}

void logLine(std::u16string_view text) {
  bool toStderr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // A bound, so that a long run of failures cannot grow it without end.
    if (gLogged.size() >= 1000) gLogged.erase(gLogged.begin());
    gLogged.emplace_back(text);
    toStderr = gToStderr;
  }
  if (toStderr) std::fprintf(stderr, "ferrovox: %s\n", toUtf8(text).c_str());
}

std::vector<std::u16string> takeLoggedLines() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::u16string> out;
  out.swap(gLogged);
  return out;
}

void setMessageBoxBackend(std::function<void(std::u16string_view)> backend) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBackend = std::move(backend);
}

void setMessagesToStderr(bool on) {
  std::lock_guard<std::mutex> lock(gMutex);
  gToStderr = on;
}

}  // namespace fv
