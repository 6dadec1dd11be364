// UDP batches on loopback: a batch sent with UdpSender arrives through
// UdpReceiver in order with its sender, a datagram longer than its slot is
// dropped and counted, Wake ends a waiting Receive, and a Send that meets a
// full buffer answers at once with the batch dropped instead of waiting.
#include "platform/udp_batch.h"

#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <chrono>
#include <future>
#include <vector>

namespace voxhall::platform {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

constexpr std::size_t kSlotBytes = 100;

class UdpBatchTest : public ::testing::Test {
 protected:
  UdpBatchTest() {
    for (udp::socket* s : {&receiving_, &sending_}) {
      s->open(udp::v4());
      s->bind({asio::ip::address_v4::loopback(), 0});
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i] = {storage_.data() + i * kSlotBytes, kSlotBytes, peers_[i].data(),
                   peers_[i].capacity()};
    }
    receiver_ = std::make_unique<UdpReceiver>(receiving_.native_handle(), slots_);
#ifdef _WIN32
    sending_.non_blocking(true);  // what a UdpReceiver leaves a socket in
#endif
  }

  // Receives until `count` datagrams were kept or dropped, at most 20 calls.
  std::vector<std::size_t> ReceiveLengths(std::size_t count, std::uint64_t& dropped) {
    std::vector<std::size_t> lengths;
    for (int calls = 0; calls < 20 && lengths.size() + dropped < count; ++calls) {
      for (const UdpReceiver::Received& r : receiver_->Receive(dropped)) {
        lengths.push_back(r.length);
        udp::endpoint& peer = peers_[r.slot];
        peer.resize(r.peer_length);
        EXPECT_EQ(peer, sending_.local_endpoint());
        EXPECT_EQ(storage_[r.slot * kSlotBytes], static_cast<std::uint8_t>(r.length));
      }
    }
    return lengths;
  }

  asio::io_context io_;
  udp::socket receiving_{io_};
  udp::socket sending_{io_};
  std::vector<std::uint8_t> storage_ = std::vector<std::uint8_t>(8 * kSlotBytes);
  std::array<udp::endpoint, 8> peers_;
  std::array<UdpReceiver::Slot, 8> slots_{};
  std::unique_ptr<UdpReceiver> receiver_;
};

TEST_F(UdpBatchTest, BatchArrivesInOrderAndOverLongDatagramsAreDropped) {
  // Datagram lengths; each datagram's first byte is its length (mod 256).
  // A datagram of exactly a slot's size fits; one byte more does not.
  const std::vector<std::size_t> sizes = {1, kSlotBytes, kSlotBytes + 1, 3000, 42};
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::size_t size : sizes) datagrams.emplace_back(size, static_cast<std::uint8_t>(size));
  UdpSender sender(sizes.size());
  const udp::endpoint to = receiving_.local_endpoint();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sender.Set(i, datagrams[i].data(), datagrams[i].size(), to.data(), to.size());
  }
  std::string error;
  ASSERT_EQ(sender.Send(sending_.native_handle(), sizes.size(), error), sizes.size()) << error;

  std::uint64_t dropped = 0;
  const std::vector<std::size_t> lengths = ReceiveLengths(sizes.size(), dropped);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, kSlotBytes, 42}));
  EXPECT_EQ(dropped, 2u);
}

TEST_F(UdpBatchTest, WakeEndsAWaitingReceiveAndLaterOnesAtOnce) {
  auto waiting = std::async(std::launch::async, [this] {
    std::uint64_t dropped = 0;
    return receiver_->Receive(dropped).size();
  });
  std::this_thread::sleep_for(50ms);
  receiver_->Wake();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "Receive did not return";
  EXPECT_EQ(waiting.get(), 0u);
  std::uint64_t dropped = 0;
  EXPECT_TRUE(receiver_->Receive(dropped).empty());
}

TEST_F(UdpBatchTest, FirstDatagramThatCannotBeSentGivesTheReason) {
  UdpSender sender(1);
  const std::uint8_t byte = 1;
  // An IPv6 peer for an IPv4 socket.
  const udp::endpoint v6(asio::ip::address_v6::loopback(), 9);
  sender.Set(0, &byte, 1, v6.data(), v6.size());
  std::string error;
  EXPECT_EQ(sender.Send(sending_.native_handle(), 1, error), 0u);
  EXPECT_FALSE(error.empty());
}

// A full buffer: loopback UDP never refuses a datagram for room (it drops
// at the receiver), so a TCP connection whose far end does not read stands
// in: its buffers fill, and each Send must answer without waiting and
// without an error, dealing with part of the batch or all of it, although
// far from all of the bytes go.
TEST(UdpSenderTest, FullBufferDropsTheBatchInsteadOfWaiting) {
  using asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket writer(io), reader(io);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
#ifdef _WIN32
  writer.non_blocking(true);  // what a UdpReceiver leaves a UDP socket in
#endif
  std::vector<std::uint8_t> block(16 * 1024, 7);
  UdpSender sender(16);
  for (std::size_t i = 0; i < 16; ++i) sender.Set(i, block.data(), block.size(), nullptr, 0);

  // 256 batches of 256 KiB: far more than the buffers of both ends hold.
  std::string error;
  for (int batch = 0; batch < 256; ++batch) {
    const std::size_t dealt = sender.Send(writer.native_handle(), 16, error);
    ASSERT_GE(dealt, 1u) << "batch " << batch << ": " << error;
    ASSERT_LE(dealt, 16u);
  }
  reader.non_blocking(true);
  std::size_t arrived = 0;
  asio::error_code ec;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (!ec) arrived += reader.read_some(asio::buffer(buffer), ec);
  EXPECT_LT(arrived, 256u * 16u * block.size());
}

}  // namespace
}  // namespace voxhall::platform
