#include "upload/FtpConnections.h"

#include <algorithm>
#include <chrono>

#include "system/Clock.h"

namespace fv {

FtpConnections::~FtpConnections() {
  std::vector<Kept> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    last.swap(kept_);
  }
  changed_.notify_all();
  if (closer_.joinable()) closer_.join();
  for (Kept& k : last) k.client->quit();
}

void FtpConnections::setLimit(int limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::max(limit, 1);
  }
  changed_.notify_all();
}

int FtpConnections::limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

std::string FtpConnections::keyOf(const std::string& protocol, const std::string& host, int port,
                                  const std::string& user, const std::string& folder) {
  // NUL cannot occur in any part (the FTP worker refuses such records).
  std::string key = protocol;
  for (const std::string* part : {&host, &user, &folder}) {
    key.push_back('\0');
    key += *part;
  }
  key.push_back('\0');
  key += std::to_string(port);
  return key;
}

FtpConnections::Turn FtpConnections::waitTurn(const std::string& serverKey, const std::string& accountKey,
                                              StopSignal& stop, const std::function<void()>& waiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool told = false;
  while (busy_[serverKey] >= limit_) {
    if (!told && waiting) {
      told = true;
      lock.unlock();
      waiting();
      lock.lock();
      continue;
    }
    if (stop.raised()) return Turn();
    // The stop signal has no wake of its own here: look at it every slice.
    changed_.wait_for(lock, std::chrono::milliseconds(kStopSliceMs));
  }
  if (stop.raised()) return Turn();
  const int busy = ++busy_[serverKey];
  // The idle connections the server may keep beside the busy ones: the
  // caller takes one of its own, if there is one, into its turn.
  bool mine = false;
  for (const Kept& k : kept_) mine = mine || (k.server == serverKey && k.key == accountKey);
  std::size_t idle = 0;
  for (const Kept& k : kept_) idle += k.server == serverKey ? 1 : 0;
  const std::size_t allowed = static_cast<std::size_t>(std::max(limit_ - busy, 0) + (mine ? 1 : 0));
  std::vector<Kept> closed;
  // Others' first, oldest first, then the caller's own beyond the one it takes.
  for (int pass = 0; pass < 2 && idle > allowed; ++pass) {
    for (auto it = kept_.begin(); it != kept_.end() && idle > allowed;) {
      const bool others = it->key != accountKey;
      if (it->server == serverKey && (pass == 1 || others)) {
        closed.push_back(std::move(*it));
        it = kept_.erase(it);
        --idle;
      } else {
        ++it;
      }
    }
  }
  lock.unlock();
  for (Kept& k : closed) k.client->quit();
  return Turn(this, serverKey);
}

FtpConnections::Turn::~Turn() {
  if (pool_) pool_->release(key_);
}

void FtpConnections::release(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_[key] <= 0) busy_.erase(key);
  }
  changed_.notify_all();
}

std::unique_ptr<FtpClient> FtpConnections::take(const std::string& accountKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = monotonicMs();
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->key != accountKey || it->until <= now) continue;
    std::unique_ptr<FtpClient> client = std::move(it->client);
    kept_.erase(std::next(it).base());
    return client;
  }
  return nullptr;
}

void FtpConnections::keep(const std::string& serverKey, const std::string& accountKey,
                          std::unique_ptr<FtpClient> client) {
  if (!client) return;
  client->setStop(nullptr);
  std::vector<Kept> closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) {
      client->quit();
      return;
    }
    // One idle connection per server, the newest: an older one is closed
    // now, while nobody connects, rather than when the next upload needs
    // room (a server counts a session until its process has gone).
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->server == serverKey) {
        closed.push_back(std::move(*it));
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
    kept_.push_back({serverKey, accountKey, std::move(client), monotonicMs() + kKeepMs});
    if (!closer_.joinable()) closer_ = std::thread([this] { closeExpired(); });
  }
  changed_.notify_all();
  for (Kept& k : closed) k.client->quit();
}

std::size_t FtpConnections::kept() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

void FtpConnections::closeExpired() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    const std::int64_t now = monotonicMs();
    std::vector<Kept> expired;
    std::int64_t next = now + kKeepMs;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->until <= now) {
        expired.push_back(std::move(*it));
        it = kept_.erase(it);
      } else {
        next = std::min(next, it->until);
        ++it;
      }
    }
    if (!expired.empty()) {
      lock.unlock();
      for (Kept& k : expired) k.client->quit();  // its goodbye, outside the lock
      lock.lock();
      continue;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(next - now, 1)));
  }
}

}  // namespace fv
