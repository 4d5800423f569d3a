// The dispatcher: it reads framed JSON-RPC messages, applies the protocol
// state table, routes each method to its registered handler with typed
// params, answers everything else with the protocol's default reply, and
// handles `exit` and `$/cancelRequest` itself.
//
// Threads: the reader applies notifications in arrival order; the part of
// a notification handler that returns a task runs on the notification lane,
// one task at a time. Requests run concurrently on the worker pool; blocking
// calls go to the blocking pool. One writer thread serialises all output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/lsp/src/json_io.h"
#include "platform/lsp/src/protocol.h"
#include "platform/lsp/src/task.h"
#include "platform/lsp/src/thread_pool.h"
#include "platform/lsp/src/transport.h"

namespace lsp {

namespace error_code {
constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int InternalError = -32603;
constexpr int ServerNotInitialized = -32002;
constexpr int RequestCancelled = -32800;
}  // namespace error_code

struct ResponseError {
  int code;
  std::string message;
  std::optional<std::string> data;
};

// Set when the client cancels the request; handlers may check it to stop
// early. The reply is sent by the framework either way.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct RequestContext {
  Json id;
  CancelToken cancel;
};

// Outgoing messages that the server starts. Tests record them instead.
class Client {
 public:
  virtual ~Client() = default;
  // Queues a notification; false when it could not be sent.
  virtual bool send_notification(std::string_view method, Json params) = 0;
  // The same with params written as JSON text already. By default the text
  // is parsed back into values, for clients that record what they get.
  virtual bool send_notification_text(std::string_view method, JsonText params);
  // A notification that carries the whole current state of `key`, such as
  // one document's diagnostics: while it waits to be written, a newer one
  // of the same method and key takes its place. By default it is sent as
  // any other.
  virtual bool send_latest_notification_text(std::string_view method, std::string key, JsonText params);
};

// The framework's client: writes through the serialised writer, and logs
// "failed to send notification" when the output is gone.
class WriterClient : public Client {
 public:
  explicit WriterClient(FrameWriter& writer) : writer_(writer) {}
  bool send_notification(std::string_view method, Json params) override;
  bool send_notification_text(std::string_view method, JsonText params) override;
  bool send_latest_notification_text(std::string_view method, std::string key, JsonText params) override;

 private:
  FrameWriter& writer_;
};

struct ServerOptions {
  int input_fd = 0;
  int output_fd = 1;
  size_t worker_threads = 0;  // 0: one per logical processor
  size_t max_blocking_threads = 64;
  // A blocking thread beyond the first ends after this long without work.
  std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(5);
  // Once reading stops, how long requests already read may take to be
  // answered and written, so that a stuck handler or a client that no
  // longer reads cannot hold the process.
  std::chrono::milliseconds exit_grace = std::chrono::seconds(5);
  // Past the grace no new message starts; one already begun may take this
  // much longer, so that the output ends at a message boundary.
  std::chrono::milliseconds message_finish = std::chrono::milliseconds(500);
  // The clock that the grace is measured on; a seam for tests.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

enum class ServerState { Uninitialized, Initialized, ShutDown };

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Client& client() { return client_; }
  Executor& workers() { return workers_; }
  Executor& blocking() { return blocking_; }

  // Registers a request handler. Params that do not decode into P are
  // answered "Invalid params" and the handler is not called. The result is
  // encoded with to_json.
  template <class P, class R>
  void on_request(std::string method, std::function<Task<R>(P, RequestContext)> handler) {
    requests_[std::move(method)] = [h = std::move(handler)](const Json& params, RequestContext ctx,
                                                            std::string& why) -> std::optional<Task<Json>> {
      P p{};
      if (!decode_params(params, p, why)) return std::nullopt;
      return encode(h(std::move(p), std::move(ctx)));
    };
  }

  // Registers a notification handler. It runs on the reader thread before
  // the next message is read; the task it returns (if valid) runs on the
  // notification lane after every earlier notification's task.
  template <class P>
  void on_notification(std::string method, std::function<Task<void>(P)> handler) {
    notifications_[std::move(method)] = [h = std::move(handler)](const Json& params,
                                                                 std::string& why) -> std::optional<Task<void>> {
      P p{};
      if (!decode_params(params, p, why)) return std::nullopt;
      return h(std::move(p));
    };
  }

  // Reads and answers messages until `exit` or the end of input. Then it
  // reads no more, drops the notifications still queued, and returns once
  // every request already read is answered and all output is written, or
  // once the exit grace has passed and the message being written, if any,
  // is finished or its short bound is over.
  void serve();

 private:
  using ErasedRequest = std::function<std::optional<Task<Json>>(const Json&, RequestContext, std::string&)>;
  using ErasedNotification = std::function<std::optional<Task<void>>(const Json&, std::string&)>;

  struct Pending {
    CancelToken cancel;
    std::atomic<bool> answered{false};
  };

  template <class P>
  static bool decode_params(const Json& params, P& out, std::string& why) {
    if constexpr (std::is_same_v<P, NoParams>) {
      return true;
    } else {
      if (!decode(params, out)) {
        why = params.is_null() ? "missing params" : "params do not match the method's record";
        return false;
      }
      return true;
    }
  }

  template <class R>
  static Task<Json> encode(Task<R> task) {
    co_return to_json(co_await std::move(task));
  }

  // One parsed message.
  void handle_message(const Json& msg);
  void handle_request(const std::string& method, const Json& id, const Json& params);
  void handle_notification(const std::string& method, const Json& params);
  void route_request(const std::string& method, const Json& id, const Json& params);
  void cancel_request(const Json& id);

  void reply(const Json& id, Json result);
  void reply_error(const Json& id, ResponseError error);
  void finish(const std::shared_ptr<Pending>& pending, const std::string& key, const Json& id,
              Outcome<Json> outcome);
  // Called once a request's one answer is queued for the writer.
  void answered();
  // Waits until every request read is answered and all output is written,
  // or until the deadline; then the output ends at a message boundary.
  void drain(std::chrono::steady_clock::time_point deadline);
  std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) const;

  void stop_lane();
  void lane_run();

  FdInput input_;
  FrameWriter writer_;
  WriterClient client_;

  std::unordered_map<std::string, ErasedRequest> requests_;
  std::unordered_map<std::string, ErasedNotification> notifications_;

  const std::chrono::milliseconds exit_grace_;
  const std::chrono::milliseconds message_finish_;
  const std::function<std::chrono::steady_clock::time_point()> clock_;
  std::atomic<ServerState> state_{ServerState::Uninitialized};
  bool exit_ = false;

  std::mutex pending_mutex_;  // guards pending_ and unanswered_
  std::condition_variable all_answered_;
  std::unordered_map<std::string, std::shared_ptr<Pending>> pending_;
  size_t unanswered_ = 0;  // requests handed to a handler and not yet answered

  std::mutex lane_mutex_;
  std::condition_variable lane_cv_;
  std::deque<Task<void>> lane_queue_;
  bool lane_stopping_ = false;
  std::thread lane_thread_;

  // Last, so that they stop first: their threads still finish requests,
  // which reach pending_, the writer and each other. The blocking pool
  // stops before the workers, since a blocking call ends by handing its
  // caller back to a worker.
  ThreadPool workers_;
  ThreadPool blocking_;
};

// A JSON text's nesting depth exceeds limit (counted outside strings).
bool json_too_deep(std::string_view body, size_t limit);

}  // namespace lsp
