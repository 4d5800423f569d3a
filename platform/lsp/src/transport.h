// Content-Length framing, and nothing else: a reader that turns a byte
// stream into message bodies (resynchronising after bad headers) and a
// writer thread that frames and writes outgoing bodies in order.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace lsp {

inline constexpr size_t kMaxContentLength = 64u << 20;  // 64 MiB

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Like read(2): bytes read, 0 at the end, negative on a fatal error.
  virtual long read(char* buf, size_t len) = 0;
};

class FdInput : public InputStream {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  long read(char* buf, size_t len) override;

 private:
  int fd_;
};

struct Frame {
  std::string body;
};
struct FramingError {
  std::string reason;
};
struct EndOfInput {};

using ReadResult = std::variant<Frame, FramingError, EndOfInput>;

class FrameReader {
 public:
  explicit FrameReader(InputStream& in) : in_(in) {}

  // The next message body. After a FramingError the reader skips ahead to
  // the next header it recognises, so one bad frame costs one error.
  ReadResult next();

 private:
  bool fill();                                // false at the end of input
  std::optional<std::string> read_line();     // without its LF; absent at the end
  bool skip_to_next_header();                 // false at the end of input

  InputStream& in_;
  std::string buf_;
  size_t pos_ = 0;
  size_t line_start_ = 0;  // where the line read_line returned last began
  bool resync_ = false;
  bool eof_ = false;
};

// Like writev(2): may take fewer bytes than offered, and says how many.
using WritevFn = std::function<ssize_t(const iovec*, int)>;

// Writes the header and then every piece, in order, without joining them;
// false on an error other than EINTR.
bool write_frame(const WritevFn& writev, const std::string& header, const std::vector<std::string>& pieces);

// Serialises all output: bodies are framed and written by one thread in the
// order they were queued. A body sent as the latest state of a key takes the
// place of that key's body while it is still unsent, so a client that reads
// slowly costs one body per key, not one per change.
class FrameWriter {
 public:
  explicit FrameWriter(int fd);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues a body; false once the output has failed or been closed.
  bool send(std::string body);
  // Queues one body given as pieces, written in order without joining them.
  bool send(std::vector<std::string> pieces);
  // Queues a body that supersedes the unsent body of the same key, in that
  // body's place in the queue; with none unsent, it goes last. A body being
  // written is never replaced.
  bool send_latest(std::string key, std::vector<std::string> pieces);
  // Waits until everything queued so far is written, at most `limit`.
  bool flush(std::chrono::milliseconds limit);
  // The same, and then the output ends at a message boundary: no new body
  // starts, a body already begun gets at most `finish` more to be written
  // whole, and nothing sent afterwards is queued. True when all was written.
  bool close(std::chrono::milliseconds limit, std::chrono::milliseconds finish);
  bool failed() const;

 private:
  struct Queued {
    std::vector<std::string> pieces;
    std::string key;  // empty: never superseded
  };

  void run();
  Queued take_front_locked();
  bool all_written_locked() const;  // or the output has failed

  const int fd_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  std::condition_variable drained_;
  std::deque<Queued> queue_;
  uint64_t taken_ = 0;  // bodies taken from the front so far: queue_[i] is number taken_ + i
  std::unordered_map<std::string, uint64_t> unsent_;  // key to the number of its queued body
  bool writing_ = false;
  bool failed_ = false;
  bool closed_ = false;  // no body starts any more
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lsp
