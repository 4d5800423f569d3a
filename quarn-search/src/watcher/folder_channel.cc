// The folder channel's bookkeeping: a sender count that closes the channel
// and a receiver flag that makes sends fail once nobody listens.
#include "quarn-search/src/watcher/folder_channel.h"

namespace quarn {

FolderChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

FolderChannel::Sender::Sender(const Sender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

FolderChannel::Sender& FolderChannel::Sender::operator=(const Sender& other) {
  if (this != &other) *this = Sender(other);
  return *this;
}

FolderChannel::Sender& FolderChannel::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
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
  state_->ready.notify_all();
  state_.reset();
}

bool FolderChannel::Sender::send(std::filesystem::path folder) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->queue.push_back(std::move(folder));
  }
  state_->ready.notify_one();
  return true;
}

FolderChannel::Receiver::~Receiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
}

std::optional<std::filesystem::path> FolderChannel::Receiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  std::filesystem::path folder = std::move(state_->queue.front());
  state_->queue.pop_front();
  return folder;
}

std::pair<FolderChannel::Sender, FolderChannel::Receiver> FolderChannel::open() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

}  // namespace quarn
