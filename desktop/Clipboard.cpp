#include "desktop/Clipboard.h"

#include <mutex>

#include "text/Text.h"

namespace fv {

namespace {

std::mutex gMutex;
ClipboardBackend gBackend;

std::mutex gMemoryMutex;
std::string gMemoryText;

}  // namespace

void setClipboardBackend(ClipboardBackend backend) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBackend = std::move(backend);
}

ClipboardResult setClipboardText(std::u16string_view text) {
  ClipboardBackend backend;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    backend = gBackend;
  }
  if (!backend) return ClipboardResult::Unavailable;
  return backend.setText(toUtf8(text)) ? ClipboardResult::Copied : ClipboardResult::Failed;
}

std::u16string clipboardText() {
  ClipboardBackend backend;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    backend = gBackend;
  }
  if (!backend || !backend.getText) return {};
  return fromUtf8(backend.getText());
}

ClipboardBackend memoryClipboardBackend() {
  ClipboardBackend b;
  b.setText = [](const std::string& text) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    gMemoryText = text;
    return true;
  };
  b.getText = [] {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    return gMemoryText;
  };
  return b;
}

}  // namespace fv
