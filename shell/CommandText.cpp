#include "shell/CommandText.h"

#include "system/Catalogue.h"
#include "system/Message.h"
#include "text/Text.h"

namespace fv {

namespace {

// The command buffer holds 259 characters and a terminator.
constexpr size_t kCommandCapacity = 259;

}  // namespace

std::optional<std::u16string> commandField(std::u16string_view text, char16_t separator, int n) {
  size_t start = 0;
  for (int k = 0;; ++k) {
    if (start >= text.size()) return std::nullopt;
    size_t end = text.find(separator, start + 1);
    if (end == std::u16string_view::npos) end = text.size();
    if (k == n) return std::u16string(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<CameraCommand> parseCommandText(std::u16string_view text) {
  // A text that does not fit the command buffer is refused rather than cut:
  // a cut could silently change the destination name.
  if (text.size() > kCommandCapacity) return std::nullopt;
  std::u16string buffer(text);
  if (!buffer.empty() && buffer.back() == u' ') buffer.pop_back();

  const auto f0 = commandField(buffer, u'-', 0);
  if (!f0 || *f0 != u"cmd") return std::nullopt;
  const auto f1 = commandField(buffer, u'-', 1);
  if (f1 && *f1 == u"screen") {
    const auto destination = commandField(buffer, u'-', 2);
    if (!destination) return std::nullopt;
    return CameraCommand{1, *destination, true};
  }
  if (!f1 || *f1 != u"camera") return std::nullopt;
  const auto f2 = commandField(buffer, u'-', 2);
  if (!f2) return std::nullopt;
  const auto f3 = commandField(buffer, u'-', 3);
  if (!f3) return std::nullopt;
  return CameraCommand{wtol(*f2), *f3};
}

void onCommandText(std::u16string_view text, const CommandTextHost& host) {
  const auto command = parseCommandText(text);
  if (!command) {
    showMessage(tr(u"неправильная команда"));
    return;
  }
  if (host.clearCameraSource) host.clearCameraSource();
  if (command->screen) {
    const auto shot = host.screenshot ? host.screenshot() : std::nullopt;
    if (shot && host.startUpload) host.startUpload(*shot, command->destination);
    return;
  }
  if (!host.capture) return;
  const auto path = host.capture(command->mode);
  if (!path) return;
  if (host.startUpload) host.startUpload(*path, command->destination);
}

}  // namespace fv
