// SIGTERM and SIGHUP (a logout, a closed terminal, a service manager's stop)
// end the program the way closing its window does, so the data files are
// written as at every clean exit.
//
// The handler only writes the signal's number into a pipe; a thread of this
// object reads it and runs the program's reaction there (posting WM_CLOSE to
// the window, which any thread may do). SDL installs its own SIGTERM handler
// only where none is set, so this object is made before the window.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace fv {

class TerminationSignals {
 public:
  // Installs the handlers (with interrupt, for SIGINT too: a command run
  // from a terminal ends on Ctrl-C as on SIGTERM). One object per process.
  explicit TerminationSignals(bool interrupt = false);
  // stop().
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // What a signal does, run on this object's thread with the signal's
  // number. A signal that came before a reaction was set is handed to it
  // now.
  void onSignal(std::function<void(int)> reaction);
  // Puts the default handlers back and ends the thread; the reaction is
  // not run after this returns.
  void stop();

 private:
  void watch();

  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::function<void(int)> reaction_;
  int pending_ = 0;
  bool interrupt_ = false;
};

}  // namespace fv
