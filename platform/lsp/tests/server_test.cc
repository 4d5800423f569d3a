// The dispatcher in process over pipes, with handlers made for the test:
// cancellation of a request that is still running, one-at-a-time
// notification tasks in arrival order, requests seeing every change
// applied before them, and the answers owed when the input ends, within
// one exit grace.
#include "platform/lsp/src/server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

namespace lsp {
namespace {

using namespace std::chrono_literals;

class PipeServer {
 public:
  explicit PipeServer(std::chrono::milliseconds exit_grace = 60s,
                      std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now) {
    signal(SIGPIPE, SIG_IGN);  // a write to a closed output fails instead
    EXPECT_EQ(pipe(to_server_), 0);
    EXPECT_EQ(pipe(from_server_), 0);
    ServerOptions options{to_server_[0], from_server_[1], 2, 8};
    options.exit_grace = exit_grace;
    options.clock = std::move(clock);
    server_ = std::make_unique<Server>(options);
    output_ = std::make_unique<FdInput>(from_server_[0]);
    reader_ = std::make_unique<FrameReader>(*output_);
  }
  ~PipeServer() {
    close_input();
    join();
    server_.reset();
    close(to_server_[0]);
    close(from_server_[1]);
    if (from_server_[0] >= 0) close(from_server_[0]);
  }

  Server& server() { return *server_; }
  void start() {
    thread_ = std::thread([this] {
      server_->serve();
      served_.set_value();
    });
  }
  // Serves with an initialize handler, initialized already.
  void start_initialized() {
    server_->on_request<NoParams, Json>("initialize",
                                        [](NoParams, RequestContext) -> Task<Json> { co_return Json::object(); });
    start();
    request(1, "initialize");
    EXPECT_EQ(read()["id"], 1);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void close_input() {
    if (to_server_[1] >= 0) close(std::exchange(to_server_[1], -1));
  }
  // The client goes away: every write still under way fails.
  void close_output() {
    if (from_server_[0] >= 0) close(std::exchange(from_server_[0], -1));
  }
  // One byte of output, read past the frame reader: once read, whatever
  // frame it begins is being written.
  char read_byte() {
    char c = 0;
    EXPECT_EQ(::read(from_server_[0], &c, 1), 1);
    return c;
  }
  // Joins once serve has returned within the limit; false if it has not.
  bool join_within(std::chrono::milliseconds limit) {
    if (served_future_.wait_for(limit) != std::future_status::ready) return false;
    join();
    return true;
  }

  void send(const Json& j) {
    std::string body = j.dump();
    std::string f = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(write(to_server_[1], f.data(), f.size()), static_cast<ssize_t>(f.size()));
  }
  void request(int id, const std::string& method, Json params = Json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  }
  void notify(const std::string& method, Json params = Json::object()) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  Json read() {
    ReadResult r = reader_->next();
    auto* f = std::get_if<Frame>(&r);
    EXPECT_NE(f, nullptr);
    return f ? Json::parse(f->body) : Json();
  }
  // The ids of the replies written so far, without waiting for more. The
  // reader takes the first empty read for the end, so nothing is read after.
  std::vector<Json> ids_written() {
    fcntl(from_server_[0], F_SETFL, fcntl(from_server_[0], F_GETFL) | O_NONBLOCK);
    std::vector<Json> ids;
    for (;;) {
      ReadResult r = reader_->next();
      auto* f = std::get_if<Frame>(&r);
      if (f == nullptr) return ids;
      ids.push_back(Json::parse(f->body)["id"]);
    }
  }

 private:
  int to_server_[2];
  int from_server_[2];
  std::unique_ptr<Server> server_;
  std::promise<void> served_;
  std::future<void> served_future_ = served_.get_future();
  std::thread thread_;
  std::unique_ptr<FdInput> output_;
  std::unique_ptr<FrameReader> reader_;
};

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(Server, CancelledRequestIsAnsweredOnceWithRequestCancelled) {
  PipeServer ps;
  Gate gate;
  std::promise<void> handler_done;
  ps.server().on_request<NoParams, Json>("initialize", [](NoParams, RequestContext) -> Task<Json> {
    co_return Json::object();
  });
  ps.server().on_request<NoParams, Json>(
      "test/slow", [&](NoParams, RequestContext ctx) -> Task<Json> {
        return [](Executor& blocking, Gate& g, std::promise<void>& done, RequestContext c) -> Task<Json> {
          auto wait = spawn_blocking(blocking, [&g] { g.opened.wait(); });
          co_await wait;
          done.set_value();
          co_return Json(c.cancel.cancelled() ? "saw cancel" : "finished");
        }(ps.server().blocking(), gate, handler_done, std::move(ctx));
      });
  ps.start();
  ps.request(1, "initialize");
  EXPECT_EQ(ps.read()["id"], 1);
  ps.request(2, "test/slow");
  ps.notify("$/cancelRequest", {{"id", 2}});
  Json cancelled = ps.read();
  EXPECT_EQ(cancelled["id"], 2);
  EXPECT_EQ(cancelled["error"]["code"], error_code::RequestCancelled);
  EXPECT_EQ(cancelled["error"]["message"], "Request cancelled");
  gate.open.set_value();
  handler_done.get_future().wait();
  ps.request(3, "test/unknown");
  Json next = ps.read();
  EXPECT_EQ(next["id"], 3);  // no second answer for 2
  EXPECT_EQ(next["error"]["code"], error_code::MethodNotFound);
  // Answered by its cancellation, it owes nothing more at the end.
  ps.close_input();
  EXPECT_TRUE(ps.join_within(30s)) << "serve still waits for the cancelled request";
}

TEST(Server, NotificationTasksRunOneAtATimeInArrivalOrder) {
  PipeServer ps;
  std::mutex m;
  std::vector<int> applied, finished;
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  ps.server().on_request<NoParams, Json>("initialize",
                                         [](NoParams, RequestContext) -> Task<Json> { co_return Json::object(); });
  ps.server().on_notification<Json>("test/edit", [&](Json p) -> Task<void> {
    int n = p["n"];
    {
      std::lock_guard lock(m);
      applied.push_back(n);  // runs on the reader, before the next message
    }
    return [](int n, Executor& blocking, std::mutex& m, std::vector<int>& finished, std::atomic<int>& in_flight,
              std::atomic<int>& max_in_flight) -> Task<void> {
      int now = ++in_flight;
      int seen = max_in_flight.load();
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      // Later notifications sleep less: any overlap would reorder them.
      auto nap = spawn_blocking(blocking, [n] { std::this_thread::sleep_for(std::chrono::milliseconds(20 - n)); });
      co_await nap;
      {
        std::lock_guard lock(m);
        finished.push_back(n);
      }
      --in_flight;
    }(n, ps.server().blocking(), m, finished, in_flight, max_in_flight);
  });
  ps.server().on_request<NoParams, Json>("test/applied", [&](NoParams, RequestContext) -> Task<Json> {
    return [](std::mutex& m, std::vector<int>& applied) -> Task<Json> {
      std::lock_guard lock(m);
      co_return Json(applied.size());
    }(m, applied);
  });
  ps.start();
  ps.request(1, "initialize");
  ps.read();
  for (int n = 0; n < 10; ++n) ps.notify("test/edit", {{"n", n}});
  ps.request(2, "test/applied");
  Json r = ps.read();
  EXPECT_EQ(r["result"], 10);  // every edit before the request was applied
  for (int spin = 0; spin < 2000; ++spin) {
    {
      std::lock_guard lock(m);
      if (finished.size() == 10) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(max_in_flight.load(), 1);
}

TEST(Server, InvalidParamsDoNotReachTheHandler) {
  PipeServer ps;
  std::atomic<int> calls{0};
  ps.server().on_request<NoParams, Json>("initialize",
                                         [](NoParams, RequestContext) -> Task<Json> { co_return Json::object(); });
  ps.server().on_request<CompletionParams, Json>("test/typed", [&](CompletionParams, RequestContext) -> Task<Json> {
    ++calls;
    return []() -> Task<Json> { co_return Json("called"); }();
  });
  ps.start();
  ps.request(1, "initialize");
  ps.read();
  ps.request(2, "test/typed", {{"textDocument", {{"uri", 3}}}});
  Json bad = ps.read();
  EXPECT_EQ(bad["error"]["code"], error_code::InvalidParams);
  EXPECT_EQ(bad["error"]["message"], "Invalid params");
  ps.request(3, "test/typed", {{"textDocument", {{"uri", "file:///a"}}}, {"position", {{"line", 0}, {"character", 0}}}});
  EXPECT_EQ(ps.read()["result"], "called");
  EXPECT_EQ(calls.load(), 1);
}

Task<Json> answer_after(Executor& blocking, std::function<void()> work, Json answer) {
  auto call = spawn_blocking(blocking, std::move(work));
  co_await call;
  co_return answer;
}

// Once the input ends with requests still running, serve returns only when
// their answers are written: a process that leaves then loses none.
TEST(Server, RequestsReadBeforeTheEndAreAnsweredBeforeServeReturns) {
  PipeServer ps;
  ps.server().on_request<NoParams, Json>("test/slow", [&](NoParams, RequestContext) {
    return answer_after(ps.server().blocking(), [] { std::this_thread::sleep_for(200ms); }, "slow");
  });
  ps.start_initialized();
  ps.request(2, "test/slow");
  ps.request(3, "test/slow");
  ps.notify("exit");
  ps.join();
  auto ids = ps.ids_written();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<Json>{2, 3}));
}

// A handler that never ends holds serve for the exit grace only; the other
// requests read before the end are answered meanwhile.
TEST(Server, AStuckRequestHoldsServeForTheGraceOnly) {
  Gate gate;  // outlives the server, which joins the handler as it goes
  PipeServer ps(100ms);
  ps.server().on_request<NoParams, Json>("test/stuck", [&](NoParams, RequestContext) {
    return answer_after(ps.server().blocking(), [&gate] { gate.opened.wait(); }, "stuck");
  });
  ps.server().on_request<NoParams, Json>("test/fast",
                                         [](NoParams, RequestContext) -> Task<Json> { co_return Json("fast"); });
  ps.start_initialized();
  ps.request(2, "test/stuck");
  ps.request(3, "test/fast");
  ps.notify("exit");
  const bool returned = ps.join_within(30s);
  EXPECT_TRUE(returned) << "serve waited past its grace";
  EXPECT_EQ(ps.ids_written(), std::vector<Json>{3});
  gate.open.set_value();
  if (!returned) ps.join();
}

// A request whose handler fails is answered with an error, and that answer
// settles it: `exit` then ends serving at once, not after the grace.
TEST(Server, AFailedRequestCountsAsAnswered) {
  PipeServer ps;  // a grace far longer than the wait below
  ps.server().on_request<NoParams, Json>("test/fails", [](NoParams, RequestContext) -> Task<Json> {
    throw std::runtime_error("handler broke");
    co_return Json();
  });
  ps.start_initialized();
  ps.request(2, "test/fails");
  Json failed = ps.read();
  EXPECT_EQ(failed["id"], 2);
  EXPECT_EQ(failed["error"]["code"], error_code::InternalError);
  ps.notify("exit");
  EXPECT_TRUE(ps.join_within(30s)) << "serve waits for a request that was answered";
}

// Each reading finds another whole grace gone, so that any wait measured on
// this clock ends at once, and a wait that ignores it shows as a hang.
std::function<std::chrono::steady_clock::time_point()> clock_a_grace_per_reading(std::chrono::milliseconds grace) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto mutex = std::make_shared<std::mutex>();
  return [now, mutex, grace] {
    std::lock_guard lock(*mutex);
    return std::exchange(*now, *now + grace);
  };
}

// A stuck handler uses up the grace, and a client that stopped reading holds
// the writer inside a message: the writer gets what is left of the same
// grace, not a grace of its own, and then the short finish only.
TEST(Server, AStuckRequestAndAClientThatStoppedReadingShareOneGrace) {
  Gate gate;
  constexpr auto kGrace = 120s;
  PipeServer ps(kGrace, clock_a_grace_per_reading(kGrace));
  ps.server().on_request<NoParams, Json>("test/stuck", [&](NoParams, RequestContext) {
    return answer_after(ps.server().blocking(), [&gate] { gate.opened.wait(); }, "stuck");
  });
  ps.server().on_request<NoParams, Json>("test/large", [](NoParams, RequestContext) -> Task<Json> {
    co_return Json(std::string(1 << 20, 'x'));  // far more than a pipe holds
  });
  ps.start_initialized();
  ps.request(2, "test/stuck");
  ps.request(3, "test/large");
  EXPECT_EQ(ps.read_byte(), 'C');  // the large answer's header: it is being written, and nobody reads on
  ps.notify("exit");
  const bool returned = ps.join_within(30s);
  EXPECT_TRUE(returned) << "the writer waited a grace of its own";
  gate.open.set_value();
  ps.close_output();
  if (!returned) ps.join();
}

}  // namespace
}  // namespace lsp
