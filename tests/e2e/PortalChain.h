// The real xdg-desktop-portal chain of a wlroots desktop, private to one
// test, on the test's headless sway: a session bus of its own (dbus-daemon
// with nothing to activate), PipeWire (xdg-desktop-portal-wlr will not run
// without it), the permission store, the wlr backend (Screenshot), the GTK
// backend (Access: xdg-desktop-portal 1.16 offers Screenshot only when some
// backend has Access) and the frontend, org.freedesktop.portal.Desktop.
// Every process runs with a run, config, data and cache folder below the
// test's own folder and is stopped with it; nothing is started by bus
// activation.
#pragma once

#include <string>

#include "tests/e2e/E2eSupport.h"

namespace fv::e2e {

class PortalChain {
 public:
  // The first program the chain needs that is not installed, or "".
  static std::string missingProgram();

  // Starts the chain for the compositor of session (its WAYLAND_DISPLAY).
  explicit PortalChain(const Session& session);
  PortalChain(const PortalChain&) = delete;
  PortalChain& operator=(const PortalChain&) = delete;

  // The frontend owns org.freedesktop.portal.Desktop and offers Screenshot.
  bool ok() const { return ok_; }
  // What did not come up, with the logs of the chain.
  std::string failure() const;
  // For the program's environment.
  std::string address() const { return address_; }
  // How many screenshots the frontend has asked its backend for.
  int screenshotsAsked() const;

  test::TempDir dir;

 private:
  bool start(test::Child& child, const std::string& name, const std::vector<std::string>& argv);
  bool waitForName(const std::string& name);

  Env env_;
  std::string address_;
  std::string failure_;
  bool ok_ = false;
  // In the order of starting; stopped the other way round.
  test::Child bus_, pipewire_, permissions_, wlr_, gtk_, frontend_;
};

}  // namespace fv::e2e
