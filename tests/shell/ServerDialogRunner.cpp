// Opens the real window, runs the server dialog over it and exits: the
// program the X server tests drive with xdotool.
//
//   server_dialog_runner <servers.xml> <serverAction> <serverIndex>
//
// Prints "field <id> <left> <top> <right> <bottom>" for every edit field and
// "ok ..." for the caption's OK button (window coordinates), then "ready",
// and at the end "result <n>". Exit code 0 after IDOK, 1 after a cancel,
// 3 when no window opens.
#include <cstdio>
#include <cstdlib>

#include "system/Message.h"
#include "window/Window.h"
#include "shell/ServerDialog.h"
#include "stores/ServerStore.h"
#include "text/Text.h"

namespace {

class Proc : public fv::WindowProc {
 public:
  fv::LResult handleMessage(std::uint32_t message, fv::WParam wParam, fv::LParam lParam) override {
    if (message == fv::WM_CREATE) window = fv::Window::fromCreateParam(lParam);
    if (message == fv::WM_PAINT && window) {
      fv::Canvas c(window->screen());
      if (!openDialog.paint(c)) c.fillRect(window->clientRect(), fv::hexColour(0x808080));
    }
    if (message == fv::WM_CLOSE && window) return window->defaultProc(message, wParam, lParam);
    return 0;
  }
  fv::Window* window = nullptr;
  fv::OpenDialog openDialog;
};

void printRect(const char* what, int id, const fv::Rect& r) {
  std::printf("%s %d %d %d %d %d\n", what, id, r.left, r.top, r.right, r.bottom);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <servers.xml> <serverAction> <serverIndex>\n", argv[0]);
    return 2;
  }
  const int action = std::atoi(argv[2]);
  const int index = std::atoi(argv[3]);

  Proc proc;
  fv::WindowOptions options;
  options.width = 480;
  options.height = 800;
  std::unique_ptr<fv::Window> window = fv::Window::create(proc, options);
  if (!window) return 3;
  // No modal boxes over the test's screen: messages go to standard error.
  fv::setMessageBoxBackend({});
  fv::Message m;
  while (window->peekMessage(m)) window->dispatchMessage(m);

  fv::ServerStore store;
  store.open(fv::fromUtf8(argv[1]));

  {
    fv::ServerDialog probe(store, action, index);
    probe.layout(window->clientRect(), window->dpi());
    using namespace fv::serverdialog;
    for (int id : {kNameField, kFtpField, kPortField, kUserField, kPasswordField, kWebField})
      printRect("field", id, probe.field(id)->rect());
    printRect("ok", 0, probe.okButtonRect());
    printRect("bar", 0, window->softKeyBarRect());
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const int result = fv::runServerDialog(*window, store, action, index, proc.openDialog);
  std::printf("result %d\n", result);
  std::fflush(stdout);
  return result == fv::IDOK ? 0 : 1;
}
