#pragma once
// The connections of one client. Transfers run on a few lanes, each a libcurl multi handle
// driven by a thread of its own, with an equal share of one budget that bounds every connection
// the client holds open, idle ones included: a transfer that finds its lane's share spent waits
// in curl's queue until a connection is handed back or an idle one closed. Each transfer goes to
// a lane with an idle connection when there is one, so an idle connection serves whichever caller
// needs one next; a lane starts only once the others are busy. (curl's shared connection cache
// would let each caller drive its own transfers, but curl does not support sharing it between
// threads.)

#include <sys/resource.h>

#include <array>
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

// One lane's counts, beside the client's: its open sockets and the exchanges it holds.
struct LaneCounters {
  ConnectionCounters* client = nullptr;
  std::atomic<std::int64_t> sockets_open{0};
  std::atomic<std::size_t> assigned{0};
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
  // Lanes at most, and the exchanges a lane holds before the next one starts.
  static constexpr std::size_t kMaxLanes = 8;
  static constexpr std::size_t kSpreadAt = 16;

  explicit ConnectionPool(ConnectionCounters& counters);
  // Ends the transfers still running (their waiters get them back failed) and closes every
  // connection.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Hands prepared exchanges to the lanes, started on first use; each comes back through `waiter`
  // once its transfer has ended, with its outcome in the exchange. Fails, starting none, only
  // when no lane can run.
  Result<void> start(std::span<Exchange* const> exchanges, Waiter& waiter);

 private:
  struct Lane {
    LaneCounters counters;
    std::vector<Exchange*> submitted;
    // Made with the thread; afterwards only the thread touches it, but for its wake-up descriptor.
    std::unique_ptr<TransferLoop> loop;
    std::thread thread;
  };
  Lane* pick_lane();
  Result<void> start_lane(Lane& lane);
  void run(Lane& lane);

  const std::size_t lane_count_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::size_t started_ = 0;
  std::array<Lane, kMaxLanes> lanes_;
};

// How often a transfer that still found no descriptor after its lane's retries is sent again.
inline constexpr unsigned kShortageResubmissions = 3;

// Sends one prepared exchange through the client's pool and waits for its end; sends it again
// when it found no descriptor.
Result<long> perform(const HttpClient& client, Exchange& exchange);

}  // namespace kolvane::r2
