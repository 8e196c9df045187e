#pragma once
// The connections of one client. Every transfer runs on one libcurl multi handle driven by one
// thread of the client, so an idle connection serves whichever caller needs one next, and one
// budget bounds every connection the client holds open, idle ones included: a transfer that
// finds it spent waits in curl's queue until a connection is handed back or an idle one closed.
// (curl's shared connection cache would let each caller drive its own transfers, but curl does
// not support sharing it between threads.)

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace kolvane::r2 {

struct Exchange;
class HttpClient;

inline constexpr std::size_t kMaxConnections = 1024;
inline constexpr std::size_t kFileReserve = 128;
// Connections a client may hold open at once, idle ones included: half of what the soft
// open-file limit leaves after a reserve for the rest of the process (while its host name is
// looked up, a connection holds a socket pair besides its socket), at least 1 and at most
// kMaxConnections.
std::size_t connection_budget(rlim_t soft_open_file_limit);
// The same for the process's soft limit now.
std::size_t connection_budget();

// Kept by curl's socket callbacks and the TLS handshakes of the client's connections.
struct ConnectionCounters {
  std::atomic<std::uint64_t> sockets_opened{0};
  std::atomic<std::int64_t> sockets_open{0};
  std::atomic<std::uint64_t> tls_handshakes{0};
  std::atomic<std::uint64_t> tls_resumed{0};
};

// Where the exchanges of one caller come back once their transfers have ended.
class Waiter {
 public:
  // Blocks until one of the caller's exchanges has ended.
  Exchange& next();
  // Called by the pool's thread; the exchange belongs to the caller again.
  void hand_back(Exchange& exchange);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Exchange*> queue_;
};

class TransferLoop;

class ConnectionPool {
 public:
  ConnectionPool();
  // Ends the transfers still running (their waiters get them back failed) and closes every
  // connection.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Hands prepared exchanges to the pool's thread, started on first use; each comes back through
  // `waiter` once its transfer has ended, with its outcome in the exchange. Fails, starting
  // none, only when the thread cannot run.
  Result<void> start(std::span<Exchange* const> exchanges, Waiter& waiter);

 private:
  void run();

  std::mutex mutex_;
  std::vector<Exchange*> submitted_;
  bool stopping_ = false;
  // Made with the thread; afterwards only the thread touches it, but for its wake-up descriptor.
  std::unique_ptr<TransferLoop> loop_;
  std::thread thread_;
};

// Sends one prepared exchange through the client's pool and waits for its end.
Result<long> perform(const HttpClient& client, Exchange& exchange);

}  // namespace kolvane::r2
