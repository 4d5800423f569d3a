// Message classification, the state table and the default replies. The
// log lines here are the framework's own; handlers log nothing.
#include "platform/lsp/src/server.h"

#include <algorithm>

#include "platform/log/src/log.h"
#include "platform/lsp/src/incoming_json.h"
#include "platform/lsp/src/methods.h"

namespace lsp {

namespace {

constexpr std::string_view kTarget = "lsp::server";
// Bodies nested deeper than this are refused with a parse error before the parser sees them.
constexpr size_t kMaxJsonDepth = 512;

// Output is compact, and invalid UTF-8 in strings is replaced instead of throwing. This also
// builds the pending_ keys: id 1 dumps as 1 and id "1" dumps with quotes, so the two never share
// an entry.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// The fixed size of the worker pool: as asked, else one per logical processor.
size_t worker_count(const ServerOptions& options) {
  // hardware_concurrency may report 0 when it cannot tell, hence the floor of one.
  if (options.worker_threads > 0) return options.worker_threads;
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

// One pass counts brackets outside strings. A backslash skips the next character, so an escaped
// quote does not end a string, and closers at depth 0 are ignored rather than wrapping the
// counter. With limit 2, [[[ returns true on the third bracket, while ["[[["] never goes past
// depth 1. Whether the text is valid JSON is left to the parser afterwards.
bool json_too_deep(std::string_view body, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The text is parsed without exceptions, so text that is not JSON reaches send_notification as a
// discarded value instead of throwing.
bool Client::send_notification_text(std::string_view method, JsonText params) {
  Json values = Json::parse(params.str(), nullptr, /*allow_exceptions=*/false);
  return send_notification(method, std::move(values));
}

namespace {
bool sent_or_logged(bool sent, std::string_view method) {
  if (!sent) logging::error(kTarget, "failed to send notification", {{"method", method}});
  return sent;
}
}  // namespace

bool WriterClient::send_notification(std::string_view method, Json params) {
  Json msg{{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
  return sent_or_logged(writer_.send(dump(msg)), method);
}

// The key is ignored: with no queue to replace in, every notification is sent.
bool Client::send_latest_notification_text(std::string_view method, std::string, JsonText params) {
  return send_notification_text(method, std::move(params));
}

namespace {
// The envelope as a dump of the tree would write it, around the pieces.
std::vector<std::string> notification_pieces(std::string_view method, JsonText params) {
  // The head ends right after "params":, so the params pieces are appended as they are, without
  // being joined into one string. The keys jsonrpc, method and params already stand in the sorted
  // order a dump uses.
  JsonText head;
  head.raw("{\"jsonrpc\":\"2.0\",\"method\":");
  head.string(method);
  head.raw(",\"params\":");
  std::vector<std::string> pieces = std::move(head).take_pieces();
  for (std::string& piece : std::move(params).take_pieces()) pieces.push_back(std::move(piece));
  pieces.emplace_back("}");
  return pieces;
}
}  // namespace

bool WriterClient::send_notification_text(std::string_view method, JsonText params) {
  return sent_or_logged(writer_.send(notification_pieces(method, std::move(params))), method);
}

bool WriterClient::send_latest_notification_text(std::string_view method, std::string key, JsonText params) {
  // A NUL never appears in a method name, so no two pairs make one key.
  std::string writer_key = std::string(method) + '\0' + key;
  return sent_or_logged(writer_.send_latest(std::move(writer_key), notification_pieces(method, std::move(params))),
                        method);
}

// The worker pool is given worker_count for both of its sizes, and the blocking pool starts from
// one thread up to max_blocking_threads. The lane thread starts in the body, once every member it
// touches is built.
Server::Server(ServerOptions options)
    : input_(options.input_fd),
      writer_(options.output_fd),
      client_(writer_),
      exit_grace_(options.exit_grace),
      message_finish_(options.message_finish),
      clock_(std::move(options.clock)),
      workers_("lsp-worker-", worker_count(options), worker_count(options)),
      blocking_("lsp-blocking-", 1, options.max_blocking_threads, options.blocking_keep_alive) {
  lane_thread_ = std::thread([this] { lane_run(); });
}

// stop_lane must come first, or lane_run would wait on its condition forever and join would not
// return.
Server::~Server() {
  stop_lane();
  lane_thread_.join();
}

void Server::serve() {
  FrameReader reader(input_);
  while (!exit_) {
    ReadResult r = reader.next();
    if (std::holds_alternative<EndOfInput>(r)) break;
    // A framing error is answered with a null id, since no id could be read, and reading goes on
    // with the next frame.
    if (auto* err = std::get_if<FramingError>(&r)) {
      logging::error("lsp::transport", "failed to read message", {{"reason", err->reason}});
      reply_error(nullptr, {error_code::ParseError, "Parse error", err->reason});
      continue;
    }
    std::string& body = std::get<Frame>(r).body;
    if (json_too_deep(body, kMaxJsonDepth)) {
      reply_error(nullptr, {error_code::ParseError, "Parse error", "nesting too deep"});
      continue;
    }
    // Lone surrogates and stray bytes in a string are read as U+FFFD.
    Json msg = parse_incoming(std::move(body));
    if (msg.is_discarded()) {
      reply_error(nullptr, {error_code::ParseError, "Parse error", std::nullopt});
      continue;
    }
    // An exception from handling is logged and the loop moves on to the next message.
    try {
      handle_message(msg);
    } catch (const std::exception& e) {
      logging::error(kTarget, "failed to handle message", {{"error", e.what()}});
    }
  }
  // The client is leaving: edits still queued have nobody to show their
  // diagnostics to, but every request read is owed its answer.
  const auto deadline = clock_() + exit_grace_;
  stop_lane();
  drain(deadline);
}

// Queued tasks are swapped into a local deque, so they are destroyed after the lock is released. A
// task already running on the lane is not interrupted, because lane_run checks the flag only
// between tasks. After this, handle_notification queues nothing more.
void Server::stop_lane() {
  std::deque<Task<void>> dropped;
  {
    std::lock_guard lock(lane_mutex_);
    lane_stopping_ = true;
    dropped.swap(lane_queue_);
  }
  lane_cv_.notify_all();
}

std::chrono::milliseconds Server::time_left(std::chrono::steady_clock::time_point deadline) const {
  // The time is rounded up, so 0.3 ms left waits 1 ms rather than none; a passed deadline gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_());
  return std::max(left, std::chrono::milliseconds(0));
}

void Server::drain(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(pending_mutex_);
    // This returns early once answered() brings unanswered_ to 0. On timeout, the remaining
    // requests stay unanswered.
    all_answered_.wait_for(lock, time_left(deadline), [this] { return unanswered_ == 0; });
  }
  // A writer blocked on a client that reads no more gives up at the
  // deadline, but a message cut short would leave the client a broken frame
  // where it expects a header: the one under way gets a short bound more.
  writer_.close(time_left(deadline), message_finish_);
}

void Server::handle_message(const Json& msg) {
  if (!msg.is_object()) {
    reply_error(nullptr, {error_code::InvalidRequest, "Invalid request", std::nullopt});
    return;
  }
  auto id_it = msg.find("id");
  const bool has_id = id_it != msg.end();
  // An id that is not a string or an integer becomes null, so error replies carry a null id.
  const Json id = has_id && valid_id(*id_it) ? *id_it : Json(nullptr);
  auto version = msg.find("jsonrpc");
  if (version == msg.end() || *version != "2.0") {
    reply_error(id, {error_code::InvalidRequest, "Invalid request", std::nullopt});
    return;
  }
  auto method_it = msg.find("method");
  if (method_it == msg.end()) {
    // A response to a request of ours; the server sends none, so drop it.
    if (has_id && (msg.contains("result") || msg.contains("error"))) return;
    reply_error(id, {error_code::InvalidRequest, "Invalid request", std::nullopt});
    return;
  }
  if (!method_it->is_string() || (has_id && !valid_id(*id_it))) {
    reply_error(id, {error_code::InvalidRequest, "Invalid request", std::nullopt});
    return;
  }
  const std::string& method = method_it->get_ref<const std::string&>();
  auto params_it = msg.find("params");
  const Json params = params_it == msg.end() ? Json(nullptr) : *params_it;
  // A notification with scalar params is dropped silently, since there is no id to answer.
  if (!params.is_null() && !params.is_object() && !params.is_array()) {
    if (has_id) reply_error(id, {error_code::InvalidRequest, "Invalid request", "params must be structured"});
    return;
  }
  if (has_id) {
    handle_request(method, id, params);
  } else {
    handle_notification(method, params);
  }
}

void Server::handle_request(const std::string& method, const Json& id, const Json& params) {
  switch (state_.load()) {
    // Before initialize succeeds, only initialize is accepted. It runs on the reader thread
    // through sync_wait, with no Pending entry and no count in unanswered_. The state changes only
    // on success, so a failed or ill-formed initialize can be sent again.
    case ServerState::Uninitialized: {
      if (method != "initialize") {
        reply_error(id, {error_code::ServerNotInitialized, "Server not initialized", std::nullopt});
        return;
      }
      auto it = requests_.find(method);
      if (it == requests_.end()) {
        reply_error(id, {error_code::MethodNotFound, "Method not found", std::nullopt});
        return;
      }
      std::string why;
      auto task = it->second(params, RequestContext{id, CancelToken()}, why);
      if (!task) {
        reply_error(id, {error_code::InvalidParams, "Invalid params", why});
        return;
      }
      // No other message is read until initialize has returned.
      Outcome<Json> out = sync_wait(std::move(*task));
      if (!out) {
        logging::error(kTarget, "request handler failed", {{"method", method}, {"error", out.error()}});
        reply_error(id, {error_code::InternalError, "Internal error", std::nullopt});
        return;
      }
      state_ = ServerState::Initialized;
      reply(id, std::move(*out));
      return;
    }
    case ServerState::Initialized:
      if (method == "initialize") {
        logging::warn(kTarget, "received duplicate `initialize` request, ignoring");
        reply_error(id, {error_code::InvalidRequest, "Invalid request", std::nullopt});
        return;
      }
      // The state moves to ShutDown before the shutdown request is routed. That request still
      // reaches its handler, while every later request gets InvalidRequest.
      if (method == "shutdown") {
        logging::info(kTarget, "shutdown request received, shutting down");
        state_ = ServerState::ShutDown;
      }
      route_request(method, id, params);
      return;
    case ServerState::ShutDown:
      reply_error(id, {error_code::InvalidRequest, "Invalid request", std::nullopt});
      return;
  }
}

void Server::route_request(const std::string& method, const Json& id, const Json& params) {
  auto it = requests_.find(method);
  // Every unknown method gets MethodNotFound; only a request the protocol defines also logs an
  // error.
  if (it == requests_.end()) {
    const KnownMethod* known = find_known_method(method);
    if (known != nullptr && known->kind == MethodKind::Request) {
      logging::error(kTarget, fmt::format("Got a {} request, but it is not implemented", method));
    }
    reply_error(id, {error_code::MethodNotFound, "Method not found", std::nullopt});
    return;
  }
  auto pending = std::make_shared<Pending>();
  std::string why;
  auto task = it->second(params, RequestContext{id, pending->cancel}, why);
  if (!task) {
    reply_error(id, {error_code::InvalidParams, "Invalid params", why});
    return;
  }
  // The entry is registered and counted before the task is spawned, so a cancel arriving right
  // after finds it and drain waits for it. A request that reuses an id still in flight replaces
  // the older entry, which still counts and is still answered.
  const std::string key = dump(id);
  {
    std::lock_guard lock(pending_mutex_);
    pending_[key] = pending;
    ++unanswered_;
  }
  spawn(workers_, std::move(*task), [this, pending, key, id](Outcome<Json> out) {
    finish(pending, key, id, std::move(out));
  });
}

void Server::finish(const std::shared_ptr<Pending>& pending, const std::string& key, const Json& id,
                    Outcome<Json> outcome) {
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(key);
    // Only its own entry is erased, because a later request with the same id may have replaced it.
    if (it != pending_.end() && it->second == pending) pending_.erase(it);
  }
  if (pending->answered.exchange(true)) return;  // cancelled and answered already
  if (!outcome) {
    logging::error(kTarget, "request handler failed", {{"error", outcome.error()}});
    reply_error(id, {error_code::InternalError, "Internal error", std::nullopt});
  } else {
    reply(id, std::move(*outcome));
  }
  // Only the side that won the exchange gets here, so each request lowers unanswered_ exactly
  // once.
  answered();
}

void Server::answered() {
  std::lock_guard lock(pending_mutex_);
  if (--unanswered_ == 0) all_answered_.notify_all();
}

void Server::cancel_request(const Json& id) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(dump(id));
    // An unknown id, or one already finished or cancelled, is ignored.
    if (it == pending_.end()) return;
    pending = it->second;
    pending_.erase(it);
  }
  // The token is set so the handler may stop early. If it has not answered yet, the cancel error
  // becomes the reply, and finish later discards the outcome.
  pending->cancel.cancel();
  if (pending->answered.exchange(true)) return;
  reply_error(id, {error_code::RequestCancelled, "Request cancelled", std::nullopt});
  answered();
}

void Server::handle_notification(const std::string& method, const Json& params) {
  // exit is honoured in any state; serve sees exit_ when this message returns and stops reading.
  if (method == "exit") {
    logging::info(kTarget, "exit notification received, stopping");
    exit_ = true;
    return;
  }
  // Before initialize and after shutdown, every other notification is dropped, cancel included.
  if (state_.load() != ServerState::Initialized) return;
  if (method == "$/cancelRequest") {
    CancelParams p;
    if (decode(params, p)) cancel_request(p.id);
    return;
  }
  auto it = notifications_.find(method);
  if (it == notifications_.end()) {
    const KnownMethod* known = find_known_method(method);
    if (known != nullptr && known->kind == MethodKind::Notification) {
      logging::warn(kTarget, fmt::format("Got a {} notification, but it is not implemented", method));
    }
    return;
  }
  std::string why;
  // The handler runs here on the reader thread; an invalid task means it left nothing for the
  // lane.
  auto task = it->second(params, why);
  if (!task) {
    logging::warn(kTarget, "dropped notification with invalid params", {{"method", method}, {"reason", why}});
    return;
  }
  if (!task->valid()) return;
  {
    std::lock_guard lock(lane_mutex_);
    // Once the lane is stopping, tasks are dropped instead of queued.
    if (lane_stopping_) return;
    lane_queue_.push_back(std::move(*task));
  }
  lane_cv_.notify_one();
}

void Server::lane_run() {
  set_thread_name("lsp-notify");
  std::unique_lock lock(lane_mutex_);
  for (;;) {
    // The stop flag wins over a non-empty queue, so queued tasks are left for stop_lane to drop.
    // The lock is released while a task runs, so the reader can keep queuing.
    lane_cv_.wait(lock, [this] { return lane_stopping_ || !lane_queue_.empty(); });
    if (lane_stopping_) return;
    Task<void> task = std::move(lane_queue_.front());
    lane_queue_.pop_front();
    lock.unlock();
    Outcome<void> out = sync_wait(std::move(task));
    if (!out) logging::error(kTarget, "notification handler failed", {{"error", out.error()}});
    lock.lock();
  }
}

void Server::reply(const Json& id, Json result) {
  Json msg{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  writer_.send(dump(msg));
}

void Server::reply_error(const Json& id, ResponseError error) {
  Json err{{"code", error.code}, {"message", std::move(error.message)}};
  // data is written only when set, so most errors carry just a code and a message.
  if (error.data) err["data"] = std::move(*error.data);
  Json msg{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}};
  writer_.send(dump(msg));
}

}  // namespace lsp
