#include "r2/connection_pool.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include "platform/platform.hpp"
#include "r2/http_client.hpp"

namespace kolvane::r2 {

using Clock = std::chrono::steady_clock;

namespace {

// With nothing else in flight on its lane, a transfer that found no descriptor is tried again
// after this pause, this many times, before it goes back to its caller, who may send it again
// (kShortageResubmissions) through whichever lane has an idle connection then.
constexpr std::chrono::milliseconds kLocalRetryPause{50};
constexpr unsigned kLocalRetries = 5;

// Lets curl act on the transfers as their sockets and timers become ready (epoll and curl's
// socket interface), so a wake-up costs only what the ready transfers need, however many wait.
// A write to the wake-up descriptor ends a wait early.
class SocketDriver {
 public:
  SocketDriver(CURLM* multi, int wake_fd);
  ~SocketDriver();
  SocketDriver(const SocketDriver&) = delete;
  SocketDriver& operator=(const SocketDriver&) = delete;
  // Why the driver cannot run, or nothing.
  const std::optional<std::string>& problem() const { return problem_; }
  // Waits at most `max_wait_ms` (less when curl's next timer is due; -1: until something
  // happens), then lets curl act.
  void step(int max_wait_ms);

 private:
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* driver, void* known);
  static int on_timer(CURLM* multi, long timeout_ms, void* driver);
  void act(curl_socket_t socket, int events);

  CURLM* multi_;
  int wake_fd_;
  platform::UniqueFd epoll_;
  std::optional<Clock::time_point> timer_due_;
  std::optional<std::string> problem_;
};

SocketDriver::SocketDriver(CURLM* multi, int wake_fd) : multi_(multi), wake_fd_(wake_fd) {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) {
    problem_ = platform::os_error_text(errno);
    return;
  }
  epoll_ = platform::UniqueFd(fd);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = wake_fd;
  if (::epoll_ctl(fd, EPOLL_CTL_ADD, wake_fd, &wake) != 0) {
    problem_ = platform::os_error_text(errno);
    return;
  }
  const bool ok = curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket) == CURLM_OK &&
                  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
                  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer) == CURLM_OK &&
                  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this) == CURLM_OK;
  if (!ok) problem_ = "builder error: cannot set the libcurl socket callbacks";
}

SocketDriver::~SocketDriver() {
  // The multi handle may outlive this driver: curl must not call into it any more.
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, nullptr);
}

int SocketDriver::on_socket(CURL*, curl_socket_t socket, int what, void* user, void* known) {
  auto& driver = *static_cast<SocketDriver*>(user);
  const int epoll = driver.epoll_.get();
  if (what == CURL_POLL_REMOVE) {
    // curl forgets what it was told to keep for this socket; a closed socket has left already.
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  event.data.fd = socket;
  if (known) {
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event);
  } else if (::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event) == 0) {
    // Any non-null pointer marks the socket as added until curl removes it.
    curl_multi_assign(driver.multi_, socket, &driver);
  }
  return 0;
}

int SocketDriver::on_timer(CURLM*, long timeout_ms, void* user) {
  auto& driver = *static_cast<SocketDriver*>(user);
  if (timeout_ms < 0) {
    driver.timer_due_.reset();
  } else {
    driver.timer_due_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

void SocketDriver::act(curl_socket_t socket, int events) {
  int running = 0;
  // Fails only for a handle curl does not know, or when its memory runs out; the transfers'
  // own failures come back as their results.
  curl_multi_socket_action(multi_, socket, events, &running);
}

void SocketDriver::step(int max_wait_ms) {
  int wait_ms = max_wait_ms;
  if (timer_due_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*timer_due_ - Clock::now());
    const long long due_ms = std::max<long long>(0, left.count());
    if (wait_ms < 0 || due_ms < wait_ms) wait_ms = static_cast<int>(due_ms);
  }
  std::array<epoll_event, 64> events{};
  const int ready =
      ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms);
  bool woken = false;
  for (int i = 0; i < ready; ++i) {
    const auto& event = events[static_cast<std::size_t>(i)];
    if (event.data.fd == wake_fd_) {
      std::uint64_t count = 0;
      static_cast<void>(::read(wake_fd_, &count, sizeof count));
      woken = true;
      continue;
    }
    const auto flags = event.events;
    const int mask = ((flags & (EPOLLIN | EPOLLHUP)) ? CURL_CSELECT_IN : 0) |
                     ((flags & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                     ((flags & EPOLLERR) ? CURL_CSELECT_ERR : 0);
    act(event.data.fd, mask);
  }
  // A quiet wait also lets curl check its timers, should a timer change have gone unreported.
  const bool due = timer_due_ && *timer_due_ <= Clock::now();
  if (due) timer_due_.reset();
  if (due || (ready == 0 && !woken)) act(CURL_SOCKET_TIMEOUT, 0);
}

}  // namespace

// The pool's multi handle and what its thread keeps about the transfers; used on that thread only.
class TransferLoop {
 public:
  // `lanes` share the budget; `counters` are those of this loop's lane.
  static Result<std::unique_ptr<TransferLoop>> create(std::size_t lanes, LaneCounters& counters);
  int wake_fd() const { return wake_.get(); }
  // Attaches newly submitted exchanges, under the budget of the open-file limit now.
  void add(const std::vector<Exchange*>& exchanges);
  // Waits for sockets, timers or a wake-up, then hands back what has ended.
  void step();
  // Ends every transfer still attached or waiting; their waiters get them back failed.
  void end_all(const std::vector<Exchange*>& never_added);

 private:
  TransferLoop(std::size_t lanes, LaneCounters& counters) : lanes_(lanes), counters_(counters) {}
  Result<void> renew_multi();
  void apply_budget();
  void attach(Exchange& exchange);
  void hand_back(Exchange& exchange);
  void collect_ended();

  const std::size_t lanes_;
  LaneCounters& counters_;
  platform::UniqueFd wake_;
  CurlMultiPtr multi_;
  std::unique_ptr<SocketDriver> driver_;
  std::size_t budget_ = 0;
  std::unordered_set<Exchange*> attached_;
  // Transfers that found no descriptor, each tried again when another transfer ends (its
  // connection is then free), or after a pause when none is left in flight.
  std::deque<Exchange*> deferred_;
  std::optional<Clock::time_point> retry_due_;
};

Result<std::unique_ptr<TransferLoop>> TransferLoop::create(std::size_t lanes,
                                                           LaneCounters& counters) {
  std::unique_ptr<TransferLoop> loop(new TransferLoop(lanes, counters));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail("cannot start the transfer thread: " + platform::os_error_text(errno));
  loop->wake_ = platform::UniqueFd(wake);
  if (auto renewed = loop->renew_multi(); !renewed) return fail(std::move(renewed).error());
  loop->apply_budget();
  return loop;
}

Result<void> TransferLoop::renew_multi() {
  CurlMultiPtr multi(curl_multi_init());
  if (!multi) return fail("builder error: cannot create a libcurl multi handle");
  auto driver = std::make_unique<SocketDriver>(multi.get(), wake_.get());
  if (driver->problem()) return fail("cannot start the transfer thread: " + *driver->problem());
  driver_.reset();
  multi_ = std::move(multi);  // the old handle closes the connections it kept
  driver_ = std::move(driver);
  budget_ = 0;
  return {};
}

void TransferLoop::apply_budget() {
  const std::size_t budget = std::max<std::size_t>(1, connection_budget() / lanes_);
  if (budget == budget_) return;
  // Idle connections past a smaller budget close now when nothing runs (a new handle drops the
  // old one's), else as transfers end: curl then closes the oldest idle connection past it.
  if (budget < budget_ && attached_.empty() && deferred_.empty()) {
    static_cast<void>(renew_multi());  // failing, it keeps the old handle
  }
  const long limit = static_cast<long>(budget);
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, limit);
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, limit);
  budget_ = budget;
}

void TransferLoop::attach(Exchange& exchange) {
  exchange.result = CURLE_OK;
  exchange.socket_errno = 0;
  exchange.transfer.error->front() = '\0';
  // Connections keep the lane of the transfer that opened them, for the count of its sockets.
  curl_easy_setopt(exchange.transfer.easy.get(), CURLOPT_CLOSESOCKETDATA, &counters_);
  if (const CURLMcode added = curl_multi_add_handle(multi_.get(), exchange.transfer.easy.get());
      added != CURLM_OK) {
    exchange.result = CURLE_FAILED_INIT;
    std::snprintf(exchange.transfer.error->data(), exchange.transfer.error->size(), "%s",
                  curl_multi_strerror(added));
    hand_back(exchange);
    return;
  }
  attached_.insert(&exchange);
}

void TransferLoop::hand_back(Exchange& exchange) {
  Waiter* waiter = exchange.waiter;
  counters_.assigned.fetch_sub(1);
  waiter->hand_back(exchange);  // the exchange is the caller's from here on
}

void TransferLoop::add(const std::vector<Exchange*>& exchanges) {
  apply_budget();
  for (Exchange* exchange : exchanges) attach(*exchange);
}

void TransferLoop::collect_ended() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    curl_multi_remove_handle(multi_.get(), easy);
    auto& exchange = *static_cast<Exchange*>(owner);
    attached_.erase(&exchange);
    exchange.result = code;
    if (failed_for_local_shortage(exchange) && exchange.local_retries < kLocalRetries) {
      deferred_.push_back(&exchange);
      continue;
    }
    hand_back(exchange);
    if (!deferred_.empty()) {
      Exchange* next = deferred_.front();
      deferred_.pop_front();
      attach(*next);
    }
  }
  if (attached_.empty() && !deferred_.empty() && !retry_due_) {
    retry_due_ = Clock::now() + kLocalRetryPause;
  }
}

void TransferLoop::step() {
  if (retry_due_ && *retry_due_ <= Clock::now()) {
    retry_due_.reset();
    std::deque<Exchange*> again;
    again.swap(deferred_);
    for (Exchange* exchange : again) {
      ++exchange->local_retries;
      attach(*exchange);
    }
  }
  int wait_ms = attached_.empty() ? -1 : 1000;
  if (retry_due_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*retry_due_ - Clock::now());
    wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
  }
  driver_->step(wait_ms);
  collect_ended();
}

void TransferLoop::end_all(const std::vector<Exchange*>& never_added) {
  std::vector<Exchange*> left(attached_.begin(), attached_.end());
  left.insert(left.end(), deferred_.begin(), deferred_.end());
  for (Exchange* exchange : left) {
    if (attached_.contains(exchange)) {
      curl_multi_remove_handle(multi_.get(), exchange->transfer.easy.get());
    }
  }
  attached_.clear();
  deferred_.clear();
  left.insert(left.end(), never_added.begin(), never_added.end());
  for (Exchange* exchange : left) {
    exchange->result = CURLE_ABORTED_BY_CALLBACK;
    std::snprintf(exchange->transfer.error->data(), exchange->transfer.error->size(), "%s",
                  "the client was closed");
    hand_back(*exchange);
  }
  driver_.reset();
  multi_.reset();
}

Exchange& Waiter::next() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return !queue_.empty(); });
  Exchange* exchange = queue_.front();
  queue_.pop_front();
  return *exchange;
}

void Waiter::hand_back(Exchange& exchange) {
  // Notified under the lock: once it is released the caller may return and the waiter go.
  std::lock_guard lock(mutex_);
  queue_.push_back(&exchange);
  ended_.notify_one();
}

ConnectionPool::ConnectionPool(ConnectionCounters& counters)
    : lane_count_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxLanes)) {
  for (auto& lane : lanes_) lane.counters.client = &counters;
}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    const std::uint64_t one = 1;
    for (std::size_t i = 0; i < started_; ++i) {
      static_cast<void>(::write(lanes_[i].loop->wake_fd(), &one, sizeof one));
    }
  }
  for (std::size_t i = 0; i < started_; ++i) lanes_[i].thread.join();
}

Result<void> ConnectionPool::start_lane(Lane& lane) {
  auto loop = TransferLoop::create(lane_count_, lane.counters);
  if (!loop) return fail(std::move(loop).error());
  lane.loop = std::move(*loop);
  try {
    lane.thread = std::thread([this, &lane] { run(lane); });
  } catch (const std::system_error& error) {
    lane.loop.reset();
    return fail("cannot start the transfer thread: " +
                platform::os_error_text(error.code().value()));
  }
  return {};
}

ConnectionPool::Lane* ConnectionPool::pick_lane() {
  Lane* idle_most = nullptr;
  std::int64_t most = 0;
  Lane* least_busy = nullptr;
  for (std::size_t i = 0; i < started_; ++i) {
    Lane& lane = lanes_[i];
    const auto assigned = lane.counters.assigned.load();
    const std::int64_t idle =
        lane.counters.sockets_open.load() - static_cast<std::int64_t>(assigned);
    if (idle > most) {
      most = idle;
      idle_most = &lane;
    }
    if (!least_busy || assigned < least_busy->counters.assigned.load()) least_busy = &lane;
  }
  if (idle_most) return idle_most;
  const bool busy = !least_busy || least_busy->counters.assigned.load() >= kSpreadAt;
  if (busy && started_ < lane_count_ && start_lane(lanes_[started_])) return &lanes_[started_++];
  return least_busy;
}

Result<void> ConnectionPool::start(std::span<Exchange* const> exchanges, Waiter& waiter) {
  std::lock_guard lock(mutex_);
  if (started_ == 0) {
    if (auto started = start_lane(lanes_[0]); !started) return started;
    started_ = 1;
  }
  std::array<bool, kMaxLanes> woken{};
  for (Exchange* exchange : exchanges) {
    Lane& lane = *pick_lane();
    exchange->waiter = &waiter;
    exchange->lane = &lane.counters;
    exchange->local_retries = 0;
    lane.counters.assigned.fetch_add(1);
    lane.submitted.push_back(exchange);
    woken[static_cast<std::size_t>(&lane - lanes_.data())] = true;
  }
  const std::uint64_t one = 1;
  for (std::size_t i = 0; i < started_; ++i) {
    // An eventfd write fails only when its counter would overflow, and then it is readable.
    if (woken[i]) static_cast<void>(::write(lanes_[i].loop->wake_fd(), &one, sizeof one));
  }
  return {};
}

void ConnectionPool::run(Lane& lane) {
  pthread_setname_np(pthread_self(), "r2-transfers");
  TransferLoop& loop = *lane.loop;
  std::vector<Exchange*> added;
  while (true) {
    added.clear();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      added.swap(lane.submitted);
    }
    if (!added.empty()) loop.add(added);
    loop.step();
  }
  std::lock_guard lock(mutex_);
  loop.end_all(lane.submitted);
  lane.submitted.clear();
}

std::size_t connection_budget(rlim_t soft_open_file_limit) {
  if (soft_open_file_limit == RLIM_INFINITY) return kMaxConnections;
  if (soft_open_file_limit <= kFileReserve + 2) return 1;
  const auto half = static_cast<std::size_t>((soft_open_file_limit - kFileReserve) / 2);
  return std::clamp<std::size_t>(half, 1, kMaxConnections);
}

std::size_t connection_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  return connection_budget(limit.rlim_cur);
}

ConnectionStats connection_stats(const HttpClient& client) {
  const auto& counters = client.counters;
  return ConnectionStats{
      .sockets_opened = counters.sockets_opened.load(),
      .sockets_open =
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, counters.sockets_open.load())),
      .tls_handshakes = counters.tls_handshakes.load(),
      .tls_resumed = counters.tls_resumed.load(),
  };
}

Result<long> perform(const HttpClient& client, Exchange& exchange) {
  Exchange* const one[] = {&exchange};
  for (unsigned sent = 0;; ++sent) {
    Waiter waiter;
    if (auto started = client.pool.start(one, waiter); !started) {
      return fail(std::move(started).error());
    }
    waiter.next();
    if (sent == kShortageResubmissions || !failed_for_local_shortage(exchange)) break;
  }
  return outcome(exchange);
}

}  // namespace kolvane::r2
