// Sessions, URL groups, queues and listeners, and the entry points of the
// service. The registry is guarded by one mutex; connection work runs on the
// I/O threads, and the blocking entry points wait for it.
#include "platform/httpsys/service.h"

#include "platform/httpsys/memory_trim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::httpsys {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyStep = 1024 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Received requests not yet answered, of every queue, by id. Every send and
// hold looks its request up here: in shards with locks of their own, so the
// lookups of many senders neither queue behind each other nor behind the
// registry's or a queue's lock, which the network threads and the receive
// loop take for each request.
class ActiveTable {
 public:
  void Put(const std::shared_ptr<Request>& request) {
    Shard& shard = Of(request->Id);
    std::lock_guard lock(shard.Mutex);
    if (shard.Spare.empty()) {
      shard.Map.emplace(request->Id, request);
      return;
    }
    Table::node_type node = std::move(shard.Spare.back());
    shard.Spare.pop_back();
    node.key() = request->Id;
    node.mapped() = request;
    shard.Map.insert(std::move(node));
  }
  std::shared_ptr<Request> Find(HTTP_REQUEST_ID id) {
    Shard& shard = Of(id);
    std::lock_guard lock(shard.Mutex);
    auto it = shard.Map.find(id);
    return it == shard.Map.end() ? nullptr : it->second;
  }
  std::shared_ptr<Request> Take(HTTP_REQUEST_ID id) {
    Shard& shard = Of(id);
    std::lock_guard lock(shard.Mutex);
    auto it = shard.Map.find(id);
    if (it == shard.Map.end()) return nullptr;
    Table::node_type node = shard.Map.extract(it);
    auto request = std::move(node.mapped());
    // The node is kept for the next request: put on the receiving thread and
    // taken on the answering one, it would otherwise be freed by a thread
    // other than the one that made it, which costs the allocator a lock.
    if (shard.Spare.size() < kSpareNodes) shard.Spare.push_back(std::move(node));
    return request;
  }
  // The requests of queue `handle`.
  void TakeAll(HANDLE handle, std::vector<std::shared_ptr<Request>>* out) {
    for (Shard& shard : shards_) {
      std::lock_guard lock(shard.Mutex);
      for (auto it = shard.Map.begin(); it != shard.Map.end();) {
        if (it->second->Queue == handle) {
          out->push_back(std::move(it->second));
          it = shard.Map.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

 private:
  using Table = std::unordered_map<HTTP_REQUEST_ID, std::shared_ptr<Request>>;
  struct alignas(64) Shard {
    std::mutex Mutex;
    Table Map;
    std::vector<Table::node_type> Spare;
  };
  static constexpr std::size_t kShards = 32;
  static constexpr std::size_t kSpareNodes = 64;
  Shard& Of(HTTP_REQUEST_ID id) { return shards_[id % kShards]; }
  std::array<Shard, kShards> shards_;
};

ActiveTable& Active() {
  static ActiveTable table;
  return table;
}

struct Queue {
  HANDLE Handle = 0;
  std::mutex Mutex;
  std::condition_variable Arrived;
  std::atomic<bool> Closed{false};  // changed only with Mutex held
  std::uint32_t MaxLength = 1000;
  std::deque<std::shared_ptr<Request>> Pending;
  int Waiting = 0;  // receivers asleep on Arrived
  int Woken = 0;    // of them, those already sent a wake that have not run yet
  std::unordered_map<HTTP_REQUEST_ID, std::shared_ptr<Request>> Parked;  // too large for the last buffer
  // Its received requests not yet answered are in Active(); a receive
  // that puts one there after the close's sweep resets it itself.

  // Ends every receive and resets every connection not yet answered.
  void Close() {
    std::vector<std::shared_ptr<Request>> dropped;
    {
      std::lock_guard lock(Mutex);
      if (Closed) return;
      Closed = true;
      for (auto& r : Pending) dropped.push_back(r);
      for (auto& [id, r] : Parked) dropped.push_back(r);
      Pending.clear();
      Parked.clear();
      Active().TakeAll(Handle, &dropped);
    }
    Arrived.notify_all();
    for (auto& r : dropped) r->Conn->Abort(r);
  }
};

struct Prefix {
  std::string Key;  // normalised: http://host:port/path/ with the host lower-cased, + for all interfaces
  bool AllInterfaces = false;
  std::vector<asio::ip::address> Addresses;
  std::uint16_t Port = 0;
  std::string Path;  // lower case, ends with a slash
  HTTP_URL_CONTEXT Context = 0;

  // Whether a request that came in at `local` (v4-mapped addresses as IPv4)
  // is for this prefix's host. An unspecified address (0.0.0.0, [::])
  // listens on every address of its family, and so takes their requests.
  bool Takes(const asio::ip::address& local) const {
    if (AllInterfaces) return true;
    for (const auto& a : Addresses)
      if (a == local || (a.is_unspecified() && a.is_v6() == local.is_v6())) return true;
    return false;
  }
};

struct Group {
  HTTP_SERVER_SESSION_ID Session = 0;
  std::weak_ptr<Queue> BoundQueue;
  std::vector<Prefix> Prefixes;
};

// The acceptors of one port: all interfaces, or the addresses that the
// prefixes of the port name.
struct Listener {
  std::set<tcp::endpoint> Endpoints;
  std::vector<std::shared_ptr<tcp::acceptor>> Acceptors;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Length of the match of a prefix path at a segment boundary, ignoring ASCII
// case; -1 when it does not match.
int MatchLength(const std::string& prefixPath, std::string_view path) {
  std::size_t n = prefixPath.size();
  auto same = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (std::tolower(static_cast<unsigned char>(path[i])) != prefixPath[i]) return false;
    return true;
  };
  if (path.size() >= n && same(n)) return static_cast<int>(n);
  if (path.size() == n - 1 && same(n - 1)) return static_cast<int>(n);
  return -1;
}

// One I/O thread with its own context: a connection lives on one of them,
// so its handlers run in order without a strand, and a thread that finds
// work in its own epoll wait runs it without waking another.
struct IoThread {
  // This thread's open connections; only it touches them. Declared before
  // the context, so handlers destroyed with the context find it still there.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> Live;
  asio::io_context Context{1};
  std::mutex Mutex;
  std::vector<std::shared_ptr<Connection>> Ready;    // have work for this thread
  std::vector<std::shared_ptr<Connection>> Running;  // this thread's only: the batch in hand
  bool Posted = false;
  std::thread Thread;
};

class Service {
 public:
  Service() {
    // Made first, so it is destroyed after the service.
    Active();
    RaiseDescriptorLimit();
    // The kernel's file sends report a peer that has gone by SIGPIPE, which
    // would end the process; the error code is all we need.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Half the cores: the receivers' threads need the others, and a thread
    // that finds several connections ready per wake sleeps less per request.
    unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
      io_.push_back(std::make_unique<IoThread>());
      // A context makes its poller and timer descriptors on first use; made
      // here, the process holds the same descriptors from start to end
      // however its connections are spread.
      asio::steady_timer first(io_.back()->Context);
      work_.push_back(asio::make_work_guard(io_.back()->Context));
    }
    trimTimer_ = std::make_unique<asio::steady_timer>(io_.front()->Context);
    WatchMemory();
    for (unsigned i = 0; i < count; ++i)
      io_[i]->Thread = std::thread([&context = io_[i]->Context] { context.run(); });
  }

  ~Service() {
    work_.clear();
    for (auto& t : io_) t->Context.stop();
    for (auto& t : io_) t->Thread.join();
    // Only now can no timer start another trim: the one under way is waited
    // for before anything it might touch goes.
    trim_.reset();
    // A connection whose request was never answered and whose end its
    // thread had no turn to see holds itself through that request: let go.
    for (auto& t : io_)
      for (auto& [raw, weak] : t->Live)
        if (auto connection = weak.lock()) connection->LetGoAtExit();
    if (spare_ >= 0) ::close(spare_);
  }

  asio::io_context& Io() { return io_.front()->Context; }
  asio::io_context& Io(unsigned index) { return io_[index]->Context; }

  // The thread of a new connection, in turn.
  unsigned PickIo() { return nextIo_.fetch_add(1, std::memory_order_relaxed) % io_.size(); }

  // Connections that have work share one wake of their thread, which runs
  // them in turn.
  void Schedule(unsigned index, std::shared_ptr<Connection> connection) {
    IoThread& t = *io_[index];
    {
      std::lock_guard lock(t.Mutex);
      t.Ready.push_back(std::move(connection));
      if (t.Posted) return;
      t.Posted = true;
    }
    asio::post(t.Context, [&t] { RunReady(t); });
  }

  Limits GetLimits() {
    std::shared_lock lock(mutex_);
    return limits_;
  }
  void SetLimits(const Limits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
  }

  std::uint64_t NextId() { return nextId_.fetch_add(1); }

  ULONG CreateSession(HTTP_SERVER_SESSION_ID* id) {
    if (id == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    *id = NextId();
    sessions_.insert(*id);
    return NO_ERROR;
  }

  ULONG CloseSession(HTTP_SERVER_SESSION_ID id) {
    std::set<std::uint16_t> ports;
    {
      std::lock_guard lock(mutex_);
      if (sessions_.erase(id) == 0) return ERROR_INVALID_PARAMETER;
      for (auto it = groups_.begin(); it != groups_.end();) {
        if (it->second.Session == id) {
          for (auto& p : it->second.Prefixes) ports.insert(p.Port);
          it = groups_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto port : ports) UpdateListener(port);
    return NO_ERROR;
  }

  ULONG CreateGroup(HTTP_SERVER_SESSION_ID session, HTTP_URL_GROUP_ID* id) {
    if (id == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    if (!sessions_.count(session)) return ERROR_INVALID_PARAMETER;
    *id = NextId();
    groups_[*id].Session = session;
    return NO_ERROR;
  }

  ULONG CloseGroup(HTTP_URL_GROUP_ID id) {
    std::set<std::uint16_t> ports;
    {
      std::lock_guard lock(mutex_);
      auto it = groups_.find(id);
      if (it == groups_.end()) return ERROR_INVALID_PARAMETER;
      for (auto& p : it->second.Prefixes) ports.insert(p.Port);
      groups_.erase(it);
    }
    for (auto port : ports) UpdateListener(port);
    return NO_ERROR;
  }

  ULONG AddUrl(HTTP_URL_GROUP_ID id, std::string_view url, HTTP_URL_CONTEXT context) {
    Prefix prefix;
    if (ULONG code = ParsePrefix(url, &prefix)) return code;
    prefix.Context = context;
    {
      std::lock_guard lock(mutex_);
      auto it = groups_.find(id);
      if (it == groups_.end()) return ERROR_INVALID_PARAMETER;
      for (auto& [gid, group] : groups_)
        for (auto& p : group.Prefixes)
          if (p.Key == prefix.Key) return ERROR_ALREADY_EXISTS;
      it->second.Prefixes.push_back(prefix);
    }
    ULONG code = UpdateListener(prefix.Port);
    if (code != NO_ERROR) {
      {
        std::lock_guard lock(mutex_);
        auto it = groups_.find(id);
        if (it != groups_.end()) {
          auto& prefixes = it->second.Prefixes;
          prefixes.erase(std::remove_if(prefixes.begin(), prefixes.end(),
                                        [&](const Prefix& p) { return p.Key == prefix.Key; }),
                         prefixes.end());
        }
      }
      UpdateListener(prefix.Port);
    }
    return code;
  }

  ULONG RemoveUrl(HTTP_URL_GROUP_ID id, const char* url, ULONG flags) {
    Prefix prefix;
    if (!(flags & HTTP_URL_FLAG_REMOVE_ALL)) {
      if (url == nullptr) return ERROR_INVALID_PARAMETER;
      if (ULONG code = ParsePrefix(url, &prefix)) return code;
    }
    std::set<std::uint16_t> ports;
    {
      std::lock_guard lock(mutex_);
      auto it = groups_.find(id);
      if (it == groups_.end()) return ERROR_INVALID_PARAMETER;
      auto& prefixes = it->second.Prefixes;
      auto removed = std::remove_if(prefixes.begin(), prefixes.end(), [&](const Prefix& p) {
        bool match = (flags & HTTP_URL_FLAG_REMOVE_ALL) || p.Key == prefix.Key;
        if (match) ports.insert(p.Port);
        return match;
      });
      if (removed == prefixes.end() && !(flags & HTTP_URL_FLAG_REMOVE_ALL)) return ERROR_FILE_NOT_FOUND;
      prefixes.erase(removed, prefixes.end());
    }
    for (auto port : ports) UpdateListener(port);
    return NO_ERROR;
  }

  ULONG BindGroup(HTTP_URL_GROUP_ID id, const HTTP_BINDING_INFO& info) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(id);
    if (it == groups_.end()) return ERROR_INVALID_PARAMETER;
    if (!info.Flags.Present) {
      it->second.BoundQueue.reset();
      return NO_ERROR;
    }
    auto q = queues_.find(info.RequestQueueHandle);
    if (q == queues_.end()) return ERROR_INVALID_HANDLE;
    it->second.BoundQueue = q->second;
    return NO_ERROR;
  }

  ULONG CreateQueue(HANDLE* handle) {
    if (handle == nullptr) return ERROR_INVALID_PARAMETER;
    auto queue = std::make_shared<Queue>();
    std::lock_guard lock(mutex_);
    queue->Handle = static_cast<HANDLE>(NextId());
    queue->MaxLength = limits_.QueueLength;
    queues_[queue->Handle] = queue;
    *handle = queue->Handle;
    return NO_ERROR;
  }

  ULONG CloseQueue(HANDLE handle) {
    std::shared_ptr<Queue> queue;
    {
      std::lock_guard lock(mutex_);
      auto it = queues_.find(handle);
      if (it == queues_.end()) return ERROR_INVALID_HANDLE;
      queue = it->second;
      queues_.erase(it);
    }
    queue->Close();
    // Answers already given in full may still be going out, and idle
    // connections wait for the next request: closing the queue ends the
    // connections it served, each on its own thread.
    EndConnections(handle);
    return NO_ERROR;
  }

  // Asks every open connection to end if it belongs to queue `handle`, or
  // (0) if it never handed a request to a queue and its port serves none.
  void EndConnections(HANDLE handle) {
    for (auto& t : io_)
      asio::post(t->Context, [&t = *t, handle] {
        std::vector<std::shared_ptr<Connection>> ended;
        for (auto& [raw, weak] : t.Live)
          if (auto connection = weak.lock()) ended.push_back(std::move(connection));
        for (auto& connection : ended) connection->EndForQueue(handle);
      });
  }

  // Whether a request on `port` at `local` could still reach an open queue.
  bool Serves(std::uint16_t port, const asio::ip::address& local) {
    std::shared_lock lock(mutex_);
    asio::ip::address plain = local;
    if (plain.is_v6() && plain.to_v6().is_v4_mapped())
      plain = asio::ip::make_address_v4(asio::ip::v4_mapped, plain.to_v6());
    for (auto& [gid, group] : groups_) {
      auto queue = group.BoundQueue.lock();
      if (!queue || queue->Closed) continue;
      for (auto& p : group.Prefixes)
        if (p.Port == port && p.Takes(plain)) return true;
    }
    return false;
  }

  void Remember(unsigned index, const std::shared_ptr<Connection>& connection) {
    io_[index]->Live.emplace(connection.get(), connection);
  }
  void Forget(unsigned index, Connection* connection) {
    io_[index]->Live.erase(connection);
    ended_.fetch_add(1, std::memory_order_relaxed);
  }

  std::shared_ptr<Queue> FindQueue(HANDLE handle) {
    std::shared_lock lock(mutex_);
    auto it = queues_.find(handle);
    return it == queues_.end() ? nullptr : it->second;
  }

  int Route(std::uint16_t port, const asio::ip::address& local, const std::shared_ptr<Request>& request) {
    std::shared_ptr<Queue> queue;
    {
      std::shared_lock lock(mutex_);
      const Prefix* best = nullptr;
      const Group* bestGroup = nullptr;
      int bestLength = -1;
      asio::ip::address plain = local;
      if (plain.is_v6() && plain.to_v6().is_v4_mapped())
        plain = asio::ip::make_address_v4(asio::ip::v4_mapped, plain.to_v6());
      for (auto& [gid, group] : groups_) {
        for (auto& p : group.Prefixes) {
          if (p.Port != port || !p.Takes(plain)) continue;
          int length = MatchLength(p.Path, request->Head.Path);
          // Longest path wins; of equal paths a named host before all interfaces.
          if (length > bestLength || (length == bestLength && best && best->AllInterfaces && !p.AllInterfaces)) {
            best = &p;
            bestGroup = &group;
            bestLength = length;
          }
        }
      }
      if (best == nullptr || bestLength < 0) return 404;
      request->Ids.UrlContext = best->Context;
      queue = bestGroup->BoundQueue.lock();
    }
    if (!queue) return 503;
    bool wake;
    {
      std::lock_guard lock(queue->Mutex);
      if (queue->Closed || queue->Pending.size() >= queue->MaxLength) return 503;
      request->Queue = queue->Handle;
      queue->Pending.push_back(request);
      // A receiver that is awake takes it without a wake, and one already
      // woken takes it as well: the requests that arrive while it wakes up
      // cost one wake, not one each.
      wake = queue->Waiting > queue->Woken;
      if (wake) ++queue->Woken;
    }
    if (wake) queue->Arrived.notify_one();
    return 0;
  }

 private:
  ULONG ParsePrefix(std::string_view url, Prefix* out) {
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size() || Lower(url.substr(0, scheme.size())) != scheme) return ERROR_INVALID_PARAMETER;
    std::string_view rest = url.substr(scheme.size());
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    std::string_view host = authority;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return ERROR_INVALID_PARAMETER;
      host = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return ERROR_INVALID_PARAMETER;
        portText = after.substr(1);
      }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      portText = authority.substr(colon + 1);
    }
    if (host.empty()) return ERROR_INVALID_PARAMETER;
    unsigned port = 80;
    if (!portText.empty()) {
      auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
      if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
        return ERROR_INVALID_PARAMETER;
    }
    out->Port = static_cast<std::uint16_t>(port);
    std::string hostKey;
    if (host == "+" || host == "*") {
      out->AllInterfaces = true;
      hostKey = "+";
    } else {
      boost::system::error_code ec;
      auto address = asio::ip::make_address(std::string(host), ec);
      if (!ec) {
        out->Addresses.push_back(address);
      } else {
        tcp::resolver resolver(Io());
        auto results = resolver.resolve(std::string(host), std::to_string(port), ec);
        if (ec) return ERROR_INVALID_PARAMETER;
        for (const auto& entry : results) {
          auto a = entry.endpoint().address();
          if (std::find(out->Addresses.begin(), out->Addresses.end(), a) == out->Addresses.end())
            out->Addresses.push_back(a);
        }
        if (out->Addresses.empty()) return ERROR_INVALID_PARAMETER;
      }
      hostKey = Lower(host);
    }
    out->Path = Lower(PercentDecode(path));
    if (out->Path.empty() || out->Path.front() != '/') return ERROR_INVALID_PARAMETER;
    if (out->Path.back() != '/') out->Path += '/';
    out->Key = "http://" + hostKey + ":" + std::to_string(port) + out->Path;
    return NO_ERROR;
  }

  // Opens or closes acceptors so that the port listens where its prefixes
  // want it to. Called without mutex_: closing waits for the I/O threads,
  // which take mutex_ to route requests.
  ULONG UpdateListener(std::uint16_t port) {
    std::lock_guard listenersLock(listenersMutex_);
    std::set<tcp::endpoint> wanted;
    {
      std::lock_guard lock(mutex_);
      bool all = false;
      for (auto& [gid, group] : groups_)
        for (auto& p : group.Prefixes)
          if (p.Port == port) {
            if (p.AllInterfaces) all = true;
            for (auto& a : p.Addresses) wanted.insert(tcp::endpoint(a, port));
          }
      if (all) wanted = {tcp::endpoint(tcp::v4(), port), tcp::endpoint(tcp::v6(), port)};
    }
    Listener& listener = listeners_[port];
    if (listener.Endpoints == wanted) {
      if (wanted.empty()) listeners_.erase(port);
      return NO_ERROR;
    }
    std::set<tcp::endpoint> previous = listener.Endpoints;
    CloseAcceptors(listener);
    ULONG refusal = ERROR_SHARING_VIOLATION;
    if (!OpenAcceptors(listener, wanted, &refusal)) {
      CloseAcceptors(listener);
      OpenAcceptors(listener, previous);
      return refusal;
    }
    if (wanted.empty()) {
      listeners_.erase(port);
      // Connections that never asked anything of the port end with it.
      EndConnections(0);
    }
    return NO_ERROR;
  }

  bool OpenAcceptors(Listener& listener, const std::set<tcp::endpoint>& endpoints, ULONG* refusal = nullptr) {
    listener.Endpoints = endpoints;
    for (const auto& endpoint : endpoints) {
      auto acceptor = std::make_shared<tcp::acceptor>(Io());
      boost::system::error_code ec;
      acceptor->open(endpoint.protocol(), ec);
      if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
      if (!ec) acceptor->bind(endpoint, ec);
      if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) {
        // A port in use fails the prefix. An address this host cannot have
        // (no IPv6, a name that also resolves elsewhere) is left out.
        if (ec == asio::error::address_in_use || ec == asio::error::access_denied) {
          if (refusal) *refusal = ec == asio::error::access_denied ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
          return false;
        }
        continue;
      }
      listener.Acceptors.push_back(acceptor);
      asio::post(acceptor->get_executor(), [this, acceptor] { Accept(acceptor); });
    }
    return endpoints.empty() || !listener.Acceptors.empty();
  }

  void CloseAcceptors(Listener& listener) {
    // Closed on their own thread, and waited for, so the port is free when
    // this returns.
    for (auto& acceptor : listener.Acceptors) {
      std::promise<void> closed;
      asio::post(acceptor->get_executor(), [&closed, acceptor] {
        boost::system::error_code ec;
        acceptor->close(ec);
        closed.set_value();
      });
      closed.get_future().wait();
    }
    listener.Acceptors.clear();
    listener.Endpoints.clear();
  }

  void Accept(std::shared_ptr<tcp::acceptor> acceptor) {
    if (!acceptor->is_open()) return;
    const unsigned io = PickIo();
    acceptor->async_accept(Io(io), [this, acceptor, io](const boost::system::error_code& ec, Connection::Socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (!ec) {
        std::make_shared<Connection>(std::move(socket), NextId(), io)->Start();
        Accept(acceptor);
        return;
      }
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory) {
        // The open connections go on; those waiting are refused. The next
        // accept waits for a new client: without a free descriptor the
        // system fails it even with none waiting, and trying again at once
        // would spin.
        if (!RefuseWaiting(*acceptor)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        acceptor->async_wait(tcp::acceptor::wait_read, [this, acceptor](const boost::system::error_code& wait) {
          if (wait == asio::error::operation_aborted || !acceptor->is_open()) return;
          Accept(acceptor);
        });
        return;
      }
      // A connection that went away before it was taken, and the like.
      Accept(acceptor);
    });
  }

  // Out of descriptors: the spare one makes room to take each waiting
  // connection and close it at once, so its client is refused instead of
  // waiting in the backlog.
  // False when there was no spare descriptor to do it with.
  bool RefuseWaiting(tcp::acceptor& acceptor) {
    std::lock_guard lock(spareMutex_);
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare_ < 0) return false;
    ::close(spare_);
    boost::system::error_code ec;
    acceptor.native_non_blocking(true, ec);
    for (int refused = 0; refused < 1024; ++refused) {
      int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return true;
  }

  static void RunReady(IoThread& t) {
    {
      std::lock_guard lock(t.Mutex);
      t.Running.swap(t.Ready);
      t.Posted = false;
    }
    for (auto& connection : t.Running) connection->RunScheduled();
    // Both lists keep their room for the next batches.
    t.Running.clear();
  }

  static void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  // Once requests have stopped coming after a load, the memory their answers
  // used goes back to the system. Looked at every few seconds on the first
  // I/O thread.
  void WatchMemory() {
    trimTimer_->expires_after(std::chrono::seconds(5));
    trimTimer_->async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      // Requests and connections begun, and connections ended.
      trim_->Look(nextId_.load(std::memory_order_relaxed) + ended_.load(std::memory_order_relaxed));
      WatchMemory();
    });
  }

  std::vector<std::unique_ptr<IoThread>> io_;
  std::unique_ptr<asio::steady_timer> trimTimer_;  // destroyed before the threads' contexts
  std::unique_ptr<IdleMemoryTrim> trim_ = std::make_unique<IdleMemoryTrim>();
  std::atomic<std::uint64_t> ended_{0};  // connections closed
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::atomic<unsigned> nextIo_{0};
  std::atomic<std::uint64_t> nextId_{1};
  // Shared by the lookups of every request (route, receive, send); taken
  // alone by the changes of the registry.
  std::shared_mutex mutex_;
  Limits limits_;
  std::set<HTTP_SERVER_SESSION_ID> sessions_;
  std::map<HTTP_URL_GROUP_ID, Group> groups_;
  std::map<HANDLE, std::shared_ptr<Queue>> queues_;
  std::mutex listenersMutex_;  // taken before mutex_, never after it
  std::mutex spareMutex_;
  int spare_ = -1;
  std::map<std::uint16_t, Listener> listeners_;
};

Service& TheService() {
  static Service service;
  return service;
}

// Runs an operation that completes through a callback, and waits for it.
template <class Op>
ULONG Await(Op op) {
  auto promise = std::make_shared<std::promise<ULONG>>();
  auto future = promise->get_future();
  op([promise](ULONG code) { promise->set_value(code); });
  return future.get();
}

// The received request `id` of queue `handle`: without a look at the
// registry unless it is not there.
ULONG FindActive(HANDLE handle, HTTP_REQUEST_ID id, std::shared_ptr<Request>* out) {
  *out = Active().Find(id);
  if (*out && (*out)->Queue == handle) return NO_ERROR;
  out->reset();
  return TheService().FindQueue(handle) ? ERROR_CONNECTION_INVALID : ERROR_INVALID_HANDLE;
}

// Checks the chunks and fixes the length of file chunks that run to the end.
ULONG CheckChunks(USHORT count, const HTTP_DATA_CHUNK* chunks, std::vector<HTTP_DATA_CHUNK>* fixed) {
  if (count > 0 && chunks == nullptr) return ERROR_INVALID_PARAMETER;
  for (USHORT i = 0; i < count; ++i) {
    const HTTP_DATA_CHUNK& chunk = chunks[i];
    if (chunk.DataChunkType == HttpDataChunkFromMemory) {
      if (chunk.FromMemory.BufferLength > 0 && chunk.FromMemory.pBuffer == nullptr) return ERROR_INVALID_PARAMETER;
      continue;
    }
    if (chunk.DataChunkType != HttpDataChunkFromFileHandle) return ERROR_INVALID_PARAMETER;
    struct stat st;
    if (::fstat(chunk.FromFileHandle.FileHandle, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_INVALID_HANDLE;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const HTTP_BYTE_RANGE& range = chunk.FromFileHandle.ByteRange;
    if (range.StartingOffset > size) return ERROR_INVALID_PARAMETER;
    if (range.Length == HTTP_BYTE_RANGE_TO_EOF) {
      if (fixed->empty()) fixed->assign(chunks, chunks + count);
      (*fixed)[i].FromFileHandle.ByteRange.Length = size - range.StartingOffset;
    }
  }
  return NO_ERROR;
}

std::uint64_t ChunkBytes(USHORT count, const HTTP_DATA_CHUNK* chunks) {
  std::uint64_t n = 0;
  for (USHORT i = 0; i < count; ++i)
    n += chunks[i].DataChunkType == HttpDataChunkFromMemory ? chunks[i].FromMemory.BufferLength
                                                            : chunks[i].FromFileHandle.ByteRange.Length;
  return n;
}

// Hands head and chunks to the connection, which sends them on this thread
// as far as the socket takes them.
ULONG SendOnConnection(HANDLE handle, HTTP_REQUEST_ID id, ULONG flags, const HTTP_RESPONSE_V2* response,
                       USHORT count, const HTTP_DATA_CHUNK* chunks, ULONG* pBytesSent) {
  if (pBytesSent) *pBytesSent = 0;
  std::vector<HTTP_DATA_CHUNK> fixed;
  if (ULONG code = CheckChunks(count, chunks, &fixed)) return code;
  if (!fixed.empty()) chunks = fixed.data();
  std::shared_ptr<Request> request;
  if (ULONG code = FindActive(handle, id, &request)) return code;
  // The head is built in a buffer of the thread, used again for the next.
  thread_local std::string head;
  head.clear();
  ResponseFraming framing;
  if (response) {
    bool final = !(flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) && count == 0;
    ConnectionPlan plan;
    plan.Http10 = request->Head.Version == 10;
    plan.Close = !request->Head.KeepAlive ||
                 (!(flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) && (flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT)) ||
                 (request->Head.ExpectContinue && request->Conn->BodyHeldBack(request));
    if (ULONG code = BuildResponseHead(*response, request->Head.Method == "HEAD", final, plan, &head, &framing))
      return code;
  }
  ULONG code = request->Conn->Send(request, response != nullptr, head, chunks, count, framing, flags);
  if (!(flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) || code == ERROR_CONNECTION_INVALID) Active().Take(id);
  if (code == NO_ERROR && pBytesSent)
    *pBytesSent = static_cast<ULONG>(std::min<std::uint64_t>(head.size() + ChunkBytes(count, chunks), UINT32_MAX));
  return code;
}

}  // namespace

asio::io_context& ServiceIo() { return TheService().Io(); }
Limits ServiceLimits() { return TheService().GetLimits(); }
HTTP_REQUEST_ID NextRequestId() { return TheService().NextId(); }
asio::io_context& ServiceIo(unsigned index) { return TheService().Io(index); }
void ScheduleOnIo(unsigned index, std::shared_ptr<Connection> connection) {
  TheService().Schedule(index, std::move(connection));
}
void RememberConnection(unsigned index, const std::shared_ptr<Connection>& connection) {
  TheService().Remember(index, connection);
}
void ForgetConnection(unsigned index, Connection* connection) { TheService().Forget(index, connection); }

int RouteRequest(std::uint16_t port, const asio::ip::address& local, const std::shared_ptr<Request>& request) {
  return TheService().Route(port, local, request);
}
bool PortServed(std::uint16_t port, const asio::ip::address& local) { return TheService().Serves(port, local); }

Limits GetLimits() { return TheService().GetLimits(); }
void SetLimits(const Limits& limits) { TheService().SetLimits(limits); }

ULONG HttpInitialize(HTTPAPI_VERSION Version, ULONG Flags, void*) {
  if (Version.HttpApiMajorVersion != 2 || !(Flags & HTTP_INITIALIZE_SERVER)) return ERROR_INVALID_PARAMETER;
  TheService();
  return NO_ERROR;
}

ULONG HttpTerminate(ULONG Flags, void*) { return (Flags & HTTP_INITIALIZE_SERVER) ? NO_ERROR : ERROR_INVALID_PARAMETER; }

ULONG HttpCreateServerSession(HTTPAPI_VERSION Version, HTTP_SERVER_SESSION_ID* pServerSessionId, ULONG) {
  if (Version.HttpApiMajorVersion != 2) return ERROR_INVALID_PARAMETER;
  return TheService().CreateSession(pServerSessionId);
}

ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID ServerSessionId) {
  return TheService().CloseSession(ServerSessionId);
}

ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_URL_GROUP_ID* pUrlGroupId, ULONG) {
  return TheService().CreateGroup(ServerSessionId, pUrlGroupId);
}

ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID UrlGroupId) { return TheService().CloseGroup(UrlGroupId); }

ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char* pFullyQualifiedUrl, HTTP_URL_CONTEXT UrlContext,
                           ULONG) {
  if (pFullyQualifiedUrl == nullptr) return ERROR_INVALID_PARAMETER;
  return TheService().AddUrl(UrlGroupId, pFullyQualifiedUrl, UrlContext);
}

ULONG HttpRemoveUrlFromUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char* pFullyQualifiedUrl, ULONG Flags) {
  return TheService().RemoveUrl(UrlGroupId, pFullyQualifiedUrl, Flags);
}

ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID UrlGroupId, HTTP_SERVER_PROPERTY Property,
                              const void* pPropertyInformation, ULONG PropertyInformationLength) {
  if (Property != HttpServerBindingProperty || pPropertyInformation == nullptr ||
      PropertyInformationLength < sizeof(HTTP_BINDING_INFO))
    return ERROR_INVALID_PARAMETER;
  HTTP_BINDING_INFO info;
  std::memcpy(&info, pPropertyInformation, sizeof info);
  return TheService().BindGroup(UrlGroupId, info);
}

ULONG HttpCreateRequestQueue(HTTPAPI_VERSION Version, const char*, void*, ULONG, HANDLE* pReqQueueHandle) {
  if (Version.HttpApiMajorVersion != 2) return ERROR_INVALID_PARAMETER;
  return TheService().CreateQueue(pReqQueueHandle);
}

ULONG HttpCloseRequestQueue(HANDLE ReqQueueHandle) { return TheService().CloseQueue(ReqQueueHandle); }

ULONG HttpSetRequestQueueProperty(HANDLE ReqQueueHandle, HTTP_SERVER_PROPERTY Property,
                                  const void* pPropertyInformation, ULONG PropertyInformationLength, ULONG, void*) {
  if (Property != HttpServerQueueLengthProperty || pPropertyInformation == nullptr ||
      PropertyInformationLength < sizeof(ULONG))
    return ERROR_INVALID_PARAMETER;
  auto queue = TheService().FindQueue(ReqQueueHandle);
  if (!queue) return ERROR_INVALID_HANDLE;
  ULONG length;
  std::memcpy(&length, pPropertyInformation, sizeof length);
  if (length == 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(queue->Mutex);
  queue->MaxLength = length;
  return NO_ERROR;
}

ULONG HttpReceiveHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG, HTTP_REQUEST* pRequestBuffer,
                             ULONG RequestBufferLength, ULONG* pBytesReturned, void*) {
  auto queue = TheService().FindQueue(ReqQueueHandle);
  if (!queue) return ERROR_INVALID_HANDLE;
  if (pRequestBuffer == nullptr || RequestBufferLength < sizeof(HTTP_REQUEST) ||
      reinterpret_cast<std::uintptr_t>(pRequestBuffer) % alignof(HTTP_REQUEST) != 0)
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Request> request;
  {
    std::unique_lock lock(queue->Mutex);
    if (RequestId == HTTP_NULL_ID) {
      for (;;) {
        while (!queue->Closed && queue->Pending.empty()) {
          ++queue->Waiting;
          queue->Arrived.wait(lock);
          --queue->Waiting;
          if (queue->Woken > 0) --queue->Woken;
        }
        if (queue->Closed) return ERROR_OPERATION_ABORTED;
        request = std::move(queue->Pending.front());
        queue->Pending.pop_front();
        if (!request->Gone) break;  // the client left before anyone took it
      }
    } else {
      if (queue->Closed) return ERROR_OPERATION_ABORTED;
      auto it = queue->Parked.find(RequestId);
      if (it == queue->Parked.end()) return ERROR_INVALID_PARAMETER;
      request = std::move(it->second);
      queue->Parked.erase(it);
      if (request->Gone) return ERROR_CONNECTION_INVALID;
    }
  }
  // Counted as received without the queue's lock, which the network threads
  // wait for to hand over the next requests. A close that came meanwhile
  // may have missed it: then it is reset here (unless the close has it).
  Active().Put(request);
  if (queue->Closed.load()) {
    if (Active().Take(request->Id)) request->Conn->Abort(request);
    return ERROR_OPERATION_ABORTED;
  }
  RequestLayout layout(request->Head);
  const std::size_t size = layout.Size();
  if (pBytesReturned) *pBytesReturned = static_cast<ULONG>(size);
  const bool fits = size <= RequestBufferLength;
  if (fits) {
    layout.Write(request->Ids, pRequestBuffer);
    // Closed meanwhile: the close has reset it.
    if (queue->Closed.load()) return ERROR_OPERATION_ABORTED;
    return NO_ERROR;
  }
  {
    // Too large for this buffer: kept until the receiver asks again with
    // its id and room enough.
    std::lock_guard lock(queue->Mutex);
    if (queue->Closed) return ERROR_OPERATION_ABORTED;
    if (!Active().Take(request->Id)) return ERROR_CONNECTION_INVALID;
    queue->Parked[request->Id] = request;
  }
  std::memset(pRequestBuffer, 0, sizeof(HTTP_REQUEST));
  pRequestBuffer->RequestId = request->Id;
  pRequestBuffer->ConnectionId = request->Ids.ConnectionId;
  return ERROR_MORE_DATA;
}

ULONG HttpReceiveRequestEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, void* pBuffer,
                                   ULONG EntityBufferLength, ULONG* pBytesReturned, void*) {
  if (pBytesReturned) *pBytesReturned = 0;
  if (pBuffer == nullptr || EntityBufferLength == 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Request> request;
  if (ULONG code = FindActive(ReqQueueHandle, RequestId, &request)) return code;
  bool fill = Flags & HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER;
  std::size_t total = 0;
  ULONG result = NO_ERROR;
  while (total < EntityBufferLength) {
    std::size_t room = std::min<std::size_t>(EntityBufferLength - total, kBodyStep);
    std::string data;
    result = Await([&](Connection::Done done) {
      request->Conn->ReadBody(request, room, fill,
                              [&data, done = std::move(done)](ULONG code, std::string bytes) {
                                data = std::move(bytes);
                                done(code);
                              });
    });
    std::memcpy(static_cast<char*>(pBuffer) + total, data.data(), data.size());
    total += data.size();
    if (result != NO_ERROR || !fill) break;
  }
  if (pBytesReturned) *pBytesReturned = static_cast<ULONG>(total);
  // The end of the body after some bytes: those bytes now, the end next time.
  if (result == ERROR_HANDLE_EOF && total > 0) return NO_ERROR;
  return result;
}

ULONG HttpSendHttpResponse(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                           HTTP_RESPONSE_V2* pHttpResponse, void*, ULONG* pBytesSent, void*, ULONG, void*, void*) {
  if (pBytesSent) *pBytesSent = 0;
  if (pHttpResponse == nullptr) return ERROR_INVALID_PARAMETER;
  return SendOnConnection(ReqQueueHandle, RequestId, Flags, pHttpResponse, pHttpResponse->EntityChunkCount,
                          pHttpResponse->pEntityChunks, pBytesSent);
}

ULONG HttpSendResponseEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                                 USHORT EntityChunkCount, const HTTP_DATA_CHUNK* pEntityChunks, ULONG* pBytesSent,
                                 void*, ULONG, void*, void*) {
  return SendOnConnection(ReqQueueHandle, RequestId, Flags, nullptr, EntityChunkCount, pEntityChunks, pBytesSent);
}

ULONG HttpCancelHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, void*) {
  auto queue = TheService().FindQueue(ReqQueueHandle);
  if (!queue) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Request> request = Active().Find(RequestId);
  if (request && request->Queue == ReqQueueHandle)
    request = Active().Take(RequestId);
  else
    request.reset();
  if (!request) {
    std::lock_guard lock(queue->Mutex);
    auto it = queue->Parked.find(RequestId);
    if (it != queue->Parked.end()) {
      request = std::move(it->second);
      queue->Parked.erase(it);
    }
  }
  if (!request) return ERROR_CONNECTION_INVALID;
  request->Conn->Abort(request);
  return NO_ERROR;
}

ULONG QorHttpWaitForRoom(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, std::function<void()>* pOnRoom) {
  std::shared_ptr<Request> request;
  if (ULONG code = FindActive(ReqQueueHandle, RequestId, &request)) return code;
  return request->Conn->WaitForPeerRoom(request, pOnRoom);
}

ULONG QorHttpWatchPeer(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, std::function<void()>* pOnLeft) {
  std::shared_ptr<Request> request;
  if (ULONG code = FindActive(ReqQueueHandle, RequestId, &request)) return code;
  return request->Conn->WatchPeer(request, pOnLeft);
}

}  // namespace platform::httpsys
