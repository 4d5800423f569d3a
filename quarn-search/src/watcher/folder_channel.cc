// The folder channel's bookkeeping: a sender count that closes the channel,
// a receiver flag that makes sends fail once nobody listens, and the set of
// waiting folders that keeps each one queued once.
#include "quarn-search/src/watcher/folder_channel.h"

namespace quarn {

// Each new end counts itself in `senders` under the mutex; recv reports the channel's end only
// once that count is zero and the queue is empty.
FolderChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

FolderChannel::Sender::Sender(const Sender& other) : state_(other.state_) {
  // A copy of an empty sender stays empty and counts nothing; otherwise the copy is one more
  // sender, released by its own reset.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

FolderChannel::Sender& FolderChannel::Sender::operator=(const Sender& other) {
  // A counted copy is built first and then move-assigned, so the old state is released through
  // reset and the temporary leaves empty.
  if (this != &other) *this = Sender(other);
  return *this;
}

FolderChannel::Sender& FolderChannel::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    // The old end is released before taking the other's state; the moved-from sender is left
    // empty, so the transfer neither raises nor lowers the count.
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FolderChannel::Sender::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // The notify comes after the count drops, so a receiver blocked in recv wakes and, when this was
  // the last sender and nothing is queued, returns nullopt.
  state_->ready.notify_all();
  state_.reset();
}

bool FolderChannel::Sender::send(std::filesystem::path folder) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    // A folder already waiting keeps its place and still counts as sent: sending /a, /b, /a queues
    // /a then /b only.
    if (!state_->queued.insert(folder.native()).second) return true;
    state_->queue.push_back(folder.native());
  }
  state_->ready.notify_one();
  return true;
}

FolderChannel::Receiver::~Receiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  // Swapping with empty containers frees their memory now; later sends see receiver_gone and
  // return false without queuing.
  std::deque<std::string>().swap(state_->queue);
  std::unordered_set<std::string>().swap(state_->queued);
}

std::optional<std::filesystem::path> FolderChannel::Receiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  // An empty queue here means the wait ended because every sender is gone, which closes the
  // channel.
  if (state_->queue.empty()) return std::nullopt;
  return take_front();
}

std::optional<std::filesystem::path> FolderChannel::Receiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  return take_front();
}

std::filesystem::path FolderChannel::Receiver::take_front() {
  std::string folder = std::move(state_->queue.front());
  state_->queue.pop_front();
  // Erasing the folder from `queued` lets it be sent and queued again from now on.
  state_->queued.erase(folder);
  return std::filesystem::path(std::move(folder));
}

std::pair<FolderChannel::Sender, FolderChannel::Receiver> FolderChannel::open() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

}  // namespace quarn
