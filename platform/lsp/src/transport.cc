// Header parsing is strict (names case-insensitive, Content-Length decimal
// and at most 64 MiB), recovery is lenient: after a bad header the reader
// searches the stream for the next "Content-Length" or "Content-Type".
#include "platform/lsp/src/transport.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/lsp/src/thread_pool.h"

namespace lsp {

namespace {

constexpr size_t kMaxHeaderLine = 8 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kShrinkAbove = 1u << 20;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header name: one or more token characters.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == '\0') return false;
  }
  return true;
}

// Position of the first case-insensitive occurrence of needle at or after
// from, or npos.
size_t ifind(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (lower(hay[i]) == lower(needle[0]) && iequals(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool write_frame(const WritevFn& writev, const std::string& header, const std::vector<std::string>& pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size() + 1);
  auto add = [&iov](const std::string& s) {
    if (!s.empty()) iov.push_back({const_cast<char*>(s.data()), s.size()});
  };
  add(header);
  for (const std::string& piece : pieces) add(piece);
  for (size_t first = 0; first < iov.size();) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = writev(iov.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Skip what was written; a piece written in part is cut at the front.
    auto done = static_cast<size_t>(n);
    while (first < iov.size() && done >= iov[first].iov_len) done -= iov[first++].iov_len;
    if (done > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  return true;
}

long FdInput::read(char* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool FrameReader::fill() {
  if (eof_) return false;
  // Drop what has been consumed before growing the buffer.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
    // One large message must not pin its buffer for the rest of the session.
    if (buf_.capacity() > kShrinkAbove && buf_.size() < buf_.capacity() / 4) buf_.shrink_to_fit();
  }
  size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  long n = in_.read(buf_.data() + old, kReadChunk);
  if (n <= 0) {
    buf_.resize(old);
    eof_ = true;
    return false;
  }
  buf_.resize(old + static_cast<size_t>(n));
  return true;
}

std::optional<std::string> FrameReader::read_line() {
  size_t scanned = 0;  // bytes after pos_ known to hold no LF; fill() may move pos_
  for (;;) {
    size_t nl = buf_.find('\n', pos_ + scanned);
    if (nl != std::string::npos) {
      line_start_ = pos_;
      std::string line = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = buf_.size() - pos_;
    if (scanned > kMaxHeaderLine) {
      // Too long to be a header; hand back what there is so the caller
      // reports it, and let the resync search go through the rest.
      line_start_ = pos_;
      std::string line = buf_.substr(pos_, kMaxHeaderLine);
      pos_ += kMaxHeaderLine;
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

bool FrameReader::skip_to_next_header() {
  static constexpr std::string_view kNames[] = {"content-length", "content-type"};
  constexpr size_t kKeep = 13;  // longest name - 1: a match may span two reads
  for (;;) {
    size_t best = std::string::npos;
    for (auto name : kNames) best = std::min(best, ifind(buf_, name, pos_));
    if (best != std::string::npos) {
      pos_ = best;
      return true;
    }
    if (buf_.size() > pos_ + kKeep) pos_ = buf_.size() - kKeep;
    if (!fill()) return false;
  }
}

ReadResult FrameReader::next() {
  if (resync_) {
    resync_ = false;
    if (!skip_to_next_header()) return EndOfInput{};
  }
  std::optional<size_t> length;
  bool any_header = false;
  for (;;) {
    auto line = read_line();
    if (!line) return EndOfInput{};
    if (line->empty()) {
      if (!any_header) continue;  // blank lines between messages are harmless
      break;
    }
    any_header = true;
    size_t colon = line->find(':');
    std::string_view name =
        colon == std::string::npos ? std::string_view() : trim(std::string_view(*line).substr(0, colon));
    if (!is_token(name)) {
      // Search from inside this line: garbage may run straight into the
      // next header.
      pos_ = line_start_ + 1;
      resync_ = true;
      return FramingError{"malformed header line"};
    }
    std::string_view value = trim(std::string_view(*line).substr(colon + 1));
    if (iequals(name, "content-length")) {
      if (value.empty() || value.size() > 12 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        resync_ = true;
        return FramingError{"Content-Length is not a number"};
      }
      size_t n = std::stoull(std::string(value));
      if (n > kMaxContentLength) {
        resync_ = true;
        return FramingError{"Content-Length exceeds 64 MiB"};
      }
      length = n;
    }
    // Content-Type and any other header are accepted and ignored.
  }
  if (!length) {
    resync_ = true;
    return FramingError{"missing Content-Length header"};
  }
  while (buf_.size() - pos_ < *length) {
    if (!fill()) return EndOfInput{};
  }
  Frame f{buf_.substr(pos_, *length)};
  pos_ += *length;
  return f;
}

FrameWriter::FrameWriter(int fd) : fd_(fd) {
  thread_ = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool FrameWriter::send(std::string body) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(body));
  return send(std::move(pieces));
}

bool FrameWriter::send(std::vector<std::string> pieces) {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || closed_ || stopping_) return false;
    queue_.push_back({std::move(pieces), {}});
  }
  cv_.notify_one();
  return true;
}

bool FrameWriter::send_latest(std::string key, std::vector<std::string> pieces) {
  if (key.empty()) return send(std::move(pieces));
  {
    std::lock_guard lock(mutex_);
    if (failed_ || closed_ || stopping_) return false;
    auto it = unsent_.find(key);
    if (it != unsent_.end()) {
      // The old body leaves with `pieces`, after the lock is released.
      std::swap(queue_[it->second - taken_].pieces, pieces);
      return true;
    }
    queue_.push_back({std::move(pieces), key});
    unsent_.emplace(std::move(key), taken_ + queue_.size() - 1);
  }
  cv_.notify_one();
  return true;
}

FrameWriter::Queued FrameWriter::take_front_locked() {
  Queued front = std::move(queue_.front());
  queue_.pop_front();
  ++taken_;
  if (!front.key.empty()) unsent_.erase(front.key);
  return front;
}

bool FrameWriter::all_written_locked() const { return failed_ || (queue_.empty() && !writing_); }

bool FrameWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return all_written_locked(); });
}

bool FrameWriter::close(std::chrono::milliseconds limit, std::chrono::milliseconds finish) {
  std::unique_lock lock(mutex_);
  const bool all = drained_.wait_for(lock, limit, [this] { return all_written_locked(); });
  closed_ = true;
  cv_.notify_all();
  if (!all) drained_.wait_for(lock, finish, [this] { return failed_ || !writing_; });
  return all && !failed_;
}

bool FrameWriter::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

void FrameWriter::run() {
  set_thread_name("lsp-writer");
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || closed_ || !queue_.empty(); });
    if (closed_ || queue_.empty()) return;
    std::vector<std::string> body = take_front_locked().pieces;
    writing_ = true;
    lock.unlock();
    size_t length = 0;
    for (const std::string& piece : body) length += piece.size();
    const std::string header = "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    const bool ok =
        write_frame([this](const iovec* iov, int count) { return ::writev(fd_, iov, count); }, header, body);
    body = {};  // a large body goes back before the next one is taken
    lock.lock();
    writing_ = false;
    if (!ok) {
      failed_ = true;
      taken_ += queue_.size();
      queue_.clear();
      unsent_.clear();
    }
    // A close waits for the body under way as well as for an empty queue.
    if (queue_.empty() || closed_) drained_.notify_all();
  }
}

}  // namespace lsp
