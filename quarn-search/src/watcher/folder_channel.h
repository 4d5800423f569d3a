// The watcher's folder channel: unbounded, many senders, one receiver. New
// folders reach the owner thread through it; a send never blocks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace quarn {

// A folder is queued at most once: sent again before the receiver took it,
// it keeps its place, since the files are read when it is taken. So the
// queue never holds more than the folders there are, however often a
// rescan announces them all again.
class FolderChannel {
  struct State {
    std::mutex mutex;  // guards the fields below
    std::condition_variable ready;
    // Native path texts: a path object would carry its parsed components.
    std::deque<std::string> queue;
    std::unordered_set<std::string> queued;  // what `queue` holds
    std::size_t senders = 0;
    bool receiver_gone = false;
  };

 public:
  // A sending end; the channel closes when the last one goes.
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender() { reset(); }
    // False when the receiver is gone (or this end is empty): the folder
    // is dropped. A folder still waiting in the queue is not queued again.
    bool send(std::filesystem::path folder) const;
    void reset();
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class FolderChannel;
    explicit Sender(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();
    // The next folder; none once every sender is gone and the queue is empty.
    std::optional<std::filesystem::path> recv();
    // The next folder if one is waiting; never waits.
    std::optional<std::filesystem::path> try_recv();

   private:
    friend class FolderChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The front folder; the caller holds the mutex and the queue holds one.
    std::filesystem::path take_front();
    std::shared_ptr<State> state_;
  };

  // A new channel's two ends.
  static std::pair<Sender, Receiver> open();
};

}  // namespace quarn
