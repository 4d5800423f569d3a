// The folder channel: order, closing when the last sender goes, sends that
// fail once the receiver is gone, and a folder queued once while it waits.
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

// Every rescan announces every folder again; while the owner thread is
// behind, a folder still waiting must not pile up behind itself.
TEST(FolderChannel, AFolderStillWaitingIsQueuedOnce) {
  auto [sender, receiver] = FolderChannel::open();
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(sender.send("/a"));
    EXPECT_TRUE(sender.send("/b"));
  }
  EXPECT_EQ(receiver.recv(), std::filesystem::path("/a"));
  // Taken, it is queued again, behind what still waits.
  EXPECT_TRUE(sender.send("/a"));
  EXPECT_TRUE(sender.send("/b"));
  sender.reset();
  EXPECT_EQ(receiver.recv(), std::filesystem::path("/b"));
  EXPECT_EQ(receiver.recv(), std::filesystem::path("/a"));
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(FolderChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = FolderChannel::open();
  { FolderChannel::Receiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("/a"));
  EXPECT_FALSE(FolderChannel::Sender().send("/a"));
}

}  // namespace
}  // namespace quarn
