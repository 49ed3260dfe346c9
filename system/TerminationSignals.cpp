#include "system/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace fv {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// The pipe's write end. A signal handler can reach nothing but a global, so
// this is the process's one; an atomic int is lock-free and safe to read in
// a handler.
std::atomic<int> gSignalPipe{-1};

void onTerminationSignal(int number) {
  const int saved = errno;
  const int fd = gSignalPipe.load(std::memory_order_relaxed);
  const unsigned char byte = static_cast<unsigned char>(number);
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
  }
  errno = saved;
}

void setHandler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(bool interrupt) : interrupt_(interrupt) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  // A handler never blocks on a full pipe (a storm of signals).
  ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
  gSignalPipe.store(writeFd_);
  for (int number : kSignals) setHandler(number, &onTerminationSignal);
  if (interrupt_) setHandler(SIGINT, &onTerminationSignal);
  thread_ = std::thread([this] { watch(); });
}

TerminationSignals::~TerminationSignals() { stop(); }

void TerminationSignals::onSignal(std::function<void(int)> reaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  reaction_ = std::move(reaction);
  if (reaction_ && pending_ != 0) {
    const int number = pending_;
    pending_ = 0;
    reaction_(number);
  }
}

void TerminationSignals::stop() {
  if (!thread_.joinable()) return;
  for (int number : kSignals) setHandler(number, SIG_DFL);
  if (interrupt_) setHandler(SIGINT, SIG_DFL);
  gSignalPipe.store(-1);
  // Byte 0 ends the watch; the pipe is ours again, so it blocks if it must.
  ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) & ~O_NONBLOCK);
  const unsigned char end = 0;
  if (::write(writeFd_, &end, 1) < 0) {
  }
  thread_.join();
  ::close(readFd_);
  ::close(writeFd_);
  readFd_ = writeFd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  reaction_ = {};
}

void TerminationSignals::watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(readFd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaction_)
      reaction_(byte);
    else
      pending_ = byte;
  }
}

}  // namespace fv
