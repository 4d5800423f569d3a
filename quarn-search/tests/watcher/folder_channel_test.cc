// The folder channel: order, closing when the last sender goes, and sends
// that fail once the receiver is gone.
#include "quarn-search/src/watcher/folder_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarn {
namespace {

TEST(FolderChannel, DeliversInOrderAndClosesWithTheLastSender) {
  auto [sender, receiver] = FolderChannel::open();
  FolderChannel::Sender second = sender;
  EXPECT_TRUE(sender.send("/a"));
  EXPECT_TRUE(second.send("/b"));
  sender.reset();
  EXPECT_EQ(receiver.recv(), std::filesystem::path("/a"));
  EXPECT_EQ(receiver.recv(), std::filesystem::path("/b"));
  // A receiver waiting when the last sender goes wakes up with nothing.
  std::thread closer([s = std::move(second)]() mutable { s.reset(); });
  EXPECT_EQ(receiver.recv(), std::nullopt);
  closer.join();
}

TEST(FolderChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = FolderChannel::open();
  { FolderChannel::Receiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("/a"));
  EXPECT_FALSE(FolderChannel::Sender().send("/a"));
}

}  // namespace
}  // namespace quarn
