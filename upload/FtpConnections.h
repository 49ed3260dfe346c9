// The FTP connections of the workers to each server: at most a set number
// at once (config.xml maxConnections), the rest waiting their turn; and the
// logged-in control connection of a finished upload, kept for a few seconds
// for the next upload to the same account and folder.
//
// A server is known by its key (protocol, host, port, user and folder): two
// records that differ in any of them never share a connection. A connection
// kept here belongs to nobody; a worker takes it out (and points its stop
// signal at its own) or leaves it to be closed when its time is up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/FtpClient.h"
#include "net/Socket.h"

namespace fv {

class FtpConnections {
 public:
  // How long a finished upload's connection waits for the next upload.
  static constexpr std::int64_t kKeepMs = 3000;

  FtpConnections() = default;
  FtpConnections(const FtpConnections&) = delete;
  FtpConnections& operator=(const FtpConnections&) = delete;
  // Closes every kept connection (QUIT) and ends the closing thread.
  ~FtpConnections();

  // Connections per server at once (below 1: 1).
  void setLimit(int limit);
  int limit() const;

  // One of the server's connections, held by a worker until it goes.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : pool_(other.pool_), key_(std::move(other.key_)) { other.pool_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    explicit operator bool() const { return pool_ != nullptr; }

   private:
    friend class FtpConnections;
    Turn(FtpConnections* pool, std::string key) : pool_(pool), key_(std::move(key)) {}
    FtpConnections* pool_ = nullptr;
    std::string key_;
  };
  // Waits until the server (serverKey) has a free connection and takes it;
  // waiting is called once first when it must wait. Connections kept idle
  // count against the limit too: those the caller (accountKey) will not
  // take are closed to make room. An empty Turn when stop was raised.
  Turn waitTurn(const std::string& serverKey, const std::string& accountKey, StopSignal& stop,
                const std::function<void()>& waiting);

  // A kept connection for the account (the newest), or null.
  std::unique_ptr<FtpClient> take(const std::string& accountKey);
  // Keeps a logged-in connection with nothing under way for kKeepMs, in
  // place of any other kept for the same server.
  void keep(const std::string& serverKey, const std::string& accountKey, std::unique_ptr<FtpClient> client);
  // Connections kept now (tests).
  std::size_t kept();

  // The key of a server record's connections.
  static std::string keyOf(const std::string& protocol, const std::string& host, int port, const std::string& user,
                           const std::string& folder);

 private:
  void release(const std::string& key);
  void closeExpired();

  struct Kept {
    std::string server;
    std::string key;
    std::unique_ptr<FtpClient> client;
    std::int64_t until = 0;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int limit_ = 2;
  std::map<std::string, int> busy_;
  std::vector<Kept> kept_;
  bool closing_ = false;
  std::thread closer_;
};

}  // namespace fv
