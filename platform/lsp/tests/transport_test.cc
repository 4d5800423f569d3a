// Framing: header rules, every framing error, recovery after it, and input
// that arrives in arbitrary pieces.
#include "platform/lsp/src/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <thread>

namespace lsp {
namespace {

// Serves a string in pieces of at most `chunk` bytes.
class StringInput : public InputStream {
 public:
  explicit StringInput(std::string data, size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}
  long read(char* buf, size_t len) override {
    size_t n = std::min({len, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Reads everything and renders it as "B:<body>" or "E" per result.
std::vector<std::string> read_all(const std::string& input, size_t chunk = 1 << 20) {
  StringInput in(input, chunk);
  FrameReader reader(in);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    ReadResult r = reader.next();
    if (std::holds_alternative<EndOfInput>(r)) return out;
    if (auto* f = std::get_if<Frame>(&r)) {
      out.push_back("B:" + f->body);
    } else {
      out.push_back("E");
    }
  }
  ADD_FAILURE() << "reader did not reach the end";
  return out;
}

using Results = std::vector<std::string>;

TEST(FrameReader, ReadsConsecutiveFrames) {
  EXPECT_EQ(read_all(frame("{}") + frame("[1]")), (Results{"B:{}", "B:[1]"}));
}

TEST(FrameReader, HeaderRules) {
  struct Case {
    std::string name, input;
    Results expected;
  } cases[] = {
      {"lower_case_name", "content-length: 2\r\n\r\n{}", {"B:{}"}},
      {"mixed_case_name", "CoNtEnT-LeNgTh:2\r\n\r\n{}", {"B:{}"}},
      {"content_type_ignored",
       "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}", {"B:{}"}},
      {"bare_lf_line_ends", "Content-Length: 2\n\n{}", {"B:{}"}},
      {"blank_lines_between_frames", "\r\n\r\n" + frame("{}"), {"B:{}"}},
      {"zero_length_body", "Content-Length: 0\r\n\r\n", {"B:"}},
      {"missing_length", "Content-Type: x\r\n\r\n{}" + frame("1"), {"E", "B:1"}},
      {"length_not_a_number", "Content-Length: abc\r\n\r\n{}" + frame("1"), {"E", "B:1"}},
      {"negative_length", "Content-Length: -5\r\n\r\n{}" + frame("1"), {"E", "B:1"}},
      {"length_over_64_mib", "Content-Length: 67108865\r\n\r\n{}" + frame("1"), {"E", "B:1"}},
      {"huge_length", "Content-Length: 99999999999999999999\r\n\r\n" + frame("1"), {"E", "B:1"}},
      {"line_without_colon", "garbage\r\n" + frame("1"), {"E", "B:1"}},
      // Resynchronising from the same line would find the same name again
      // and fail for ever.
      {"known_name_without_colon", "Content-Length 5\r\n\r\n{}" + frame("1"), {"E", "B:1"}},
      {"garbage_runs_into_header", "{\"bare\":\"json\"}" + frame("1"), {"E", "B:1"}},
      {"end_inside_body", "Content-Length: 10\r\n\r\n{}", {}},
      {"end_inside_header", "Content-Len", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.input), c.expected) << c.name;
}

TEST(FrameReader, AcceptsExactly64MiB) {
  std::string body(kMaxContentLength, ' ');
  auto r = read_all(frame(body));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), kMaxContentLength + 2);
}

TEST(FrameReader, OverlongHeaderLineIsAnErrorNotAWait) {
  std::string junk(100 * 1024, 'x');
  EXPECT_EQ(read_all(junk + frame("ok")), (Results{"E", "B:ok"}));
}

TEST(FrameReader, PiecesOfAnySizeGiveTheSameFrames) {
  std::string input = frame("{\"a\":1}") + "bad\r\n" + frame("{\"b\":2}") + "content-LENGTH: 3\r\n\r\nxyz";
  Results whole = read_all(input);
  EXPECT_EQ(whole, (Results{"B:{\"a\":1}", "E", "B:{\"b\":2}", "B:xyz"}));
  for (size_t chunk : {1, 2, 3, 7, 13}) EXPECT_EQ(read_all(input, chunk), whole) << "chunk " << chunk;
}

TEST(FrameWriter, FramesBodiesInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    FrameWriter w(fds[1]);
    EXPECT_TRUE(w.send("{}"));
    EXPECT_TRUE(w.send("[1,2]"));
    EXPECT_TRUE(w.send(std::vector<std::string>{"", "[1,", "", "2,3", "]"}));  // one body
    EXPECT_TRUE(w.flush(std::chrono::seconds(5)));
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "Content-Length: 2\r\n\r\n{}Content-Length: 5\r\n\r\n[1,2]Content-Length: 7\r\n\r\n[1,2,3]");
}

// A write may take fewer bytes than offered, stop inside a piece, or be
// interrupted; more pieces than one writev accepts go out in turns.
TEST(FrameWriter, WriteFrameGoesOnWhereEachWriteStopped) {
  std::vector<std::string> pieces;
  std::string expected = "HEAD";
  for (size_t i = 0; i < 2 * IOV_MAX + 5; ++i) {
    pieces.push_back(std::string(i * 37 % 101, static_cast<char>('a' + i % 26)));
    expected += pieces.back();
  }
  for (size_t limit : {1, 7, 100, 4096, 1 << 30}) {
    std::string got;
    int calls = 0;
    auto writev = [&](const iovec* iov, int count) -> ssize_t {
      EXPECT_LE(count, IOV_MAX);
      if (++calls % 5 == 0) {
        errno = EINTR;
        return -1;
      }
      size_t taken = 0;
      for (int i = 0; i < count && taken < limit; ++i) {
        size_t n = std::min(iov[i].iov_len, limit - taken);
        got.append(static_cast<const char*>(iov[i].iov_base), n);
        taken += n;
      }
      return static_cast<ssize_t>(taken);
    };
    EXPECT_TRUE(write_frame(writev, "HEAD", pieces)) << limit;
    EXPECT_TRUE(got == expected) << "at most " << limit << " bytes a write";
  }
  auto failing = [](const iovec*, int) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  EXPECT_FALSE(write_frame(failing, "HEAD", pieces));
}

// The bytes read already, then the rest of the pipe.
class PrefixedInput : public InputStream {
 public:
  PrefixedInput(std::string prefix, int fd) : prefix_(std::move(prefix)), fd_(fd) {}
  long read(char* buf, size_t len) override {
    if (prefix_.empty()) return fd_.read(buf, len);
    const size_t n = std::min(len, prefix_.size());
    std::memcpy(buf, prefix_.data(), n);
    prefix_.erase(0, n);
    return static_cast<long>(n);
  }

 private:
  std::string prefix_;
  FdInput fd_;
};

// Every frame on the pipe, read until the writer's end is closed.
std::vector<std::string> read_bodies(int fd, std::string prefix) {
  PrefixedInput in(std::move(prefix), fd);
  FrameReader reader(in);
  std::vector<std::string> out;
  for (;;) {
    ReadResult r = reader.next();
    auto* f = std::get_if<Frame>(&r);
    if (f == nullptr) return out;
    out.push_back(std::move(f->body));
  }
}

// A body larger than the pipe holds keeps the writer busy while nobody
// reads; the first byte on the pipe shows that it is being written.
std::string stuck_body() { return std::string(1 << 20, 'A'); }
std::string first_byte(int fd) {
  char c = 0;
  EXPECT_EQ(read(fd, &c, 1), 1);
  return std::string(1, c);
}

TEST(FrameWriter, TheLatestBodyOfAKeyTakesTheUnsentOnesPlace) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> bodies;
  std::thread reader;
  {
    FrameWriter w(fds[1]);
    ASSERT_TRUE(w.send(stuck_body()));
    const std::string head = first_byte(fds[0]);
    EXPECT_TRUE(w.send_latest("x", {"x1"}));
    EXPECT_TRUE(w.send("r1"));
    EXPECT_TRUE(w.send_latest("y", {"y1"}));
    EXPECT_TRUE(w.send_latest("x", {"x", "2"}));
    EXPECT_TRUE(w.send("r2"));
    EXPECT_TRUE(w.send_latest("x", {"x3"}));
    EXPECT_TRUE(w.send_latest("", {"e1"}));  // no key: never replaced
    EXPECT_TRUE(w.send_latest("", {"e2"}));
    reader = std::thread([&] { bodies = read_bodies(fds[0], head); });
    EXPECT_TRUE(w.flush(std::chrono::seconds(30)));
    // Once written, a key's body is not replaced: the next one follows it.
    EXPECT_TRUE(w.send_latest("x", {"x4"}));
    EXPECT_TRUE(w.send_latest("y", {"y2"}));
    EXPECT_TRUE(w.flush(std::chrono::seconds(30)));
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_FALSE(bodies.empty());
  EXPECT_TRUE(bodies[0] == stuck_body());
  EXPECT_EQ(std::vector<std::string>(bodies.begin() + 1, bodies.end()),
            (std::vector<std::string>{"x3", "r1", "y1", "r2", "e1", "e2", "x4", "y2"}));
}

// The body being written is never replaced: the newer one is written after it.
TEST(FrameWriter, ABodyBeingWrittenIsNotSuperseded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> bodies;
  std::thread reader;
  {
    FrameWriter w(fds[1]);
    ASSERT_TRUE(w.send_latest("x", {stuck_body()}));
    const std::string head = first_byte(fds[0]);
    EXPECT_TRUE(w.send_latest("x", {"x2"}));
    EXPECT_TRUE(w.send_latest("x", {"x3"}));
    reader = std::thread([&] { bodies = read_bodies(fds[0], head); });
    EXPECT_TRUE(w.flush(std::chrono::seconds(30)));
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_FALSE(bodies.empty());
  EXPECT_TRUE(bodies[0] == stuck_body());
  EXPECT_EQ(std::vector<std::string>(bodies.begin() + 1, bodies.end()), std::vector<std::string>{"x3"});
}

// At a close that comes while a body is being written, that body is still
// written whole and nothing after it starts, so the output ends at a frame
// boundary.
TEST(FrameWriter, ACloseFinishesTheBodyUnderWayAndStartsNoOther) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> bodies;
  std::thread reader;
  {
    FrameWriter w(fds[1]);
    ASSERT_TRUE(w.send(stuck_body()));
    const std::string head = first_byte(fds[0]);
    ASSERT_TRUE(w.send("queued"));
    auto closing = std::async(std::launch::async, [&w] {
      return w.close(std::chrono::milliseconds(0), std::chrono::seconds(60));
    });
    // Bodies are refused once the close has begun; only then does the
    // client read on.
    while (w.send("late")) std::this_thread::yield();
    reader = std::thread([&] { bodies = read_bodies(fds[0], head); });
    EXPECT_FALSE(closing.get()) << "a body left unwritten counts as not all written";
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies[0] == stuck_body());
}

TEST(FrameWriter, ACloseWithNothingLeftWritesAllAndRefusesMore) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    FrameWriter w(fds[1]);
    ASSERT_TRUE(w.send("{}"));
    EXPECT_TRUE(w.close(std::chrono::seconds(30), std::chrono::seconds(0)));
    EXPECT_FALSE(w.send("[]"));
  }
  close(fds[1]);
  EXPECT_EQ(read_bodies(fds[0], ""), std::vector<std::string>{"{}"});
  close(fds[0]);
}

TEST(FrameWriter, ReportsFailureOnceTheReaderIsGone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  FrameWriter w(fds[1]);
  w.send("{}");
  w.flush(std::chrono::seconds(5));
  EXPECT_TRUE(w.failed());
  EXPECT_FALSE(w.send("{}"));
  close(fds[1]);
}

}  // namespace
}  // namespace lsp
