// The voice session's harness: one virtual server's listener, packet buffer,
// player list and channel list in process, on a manual clock, with no
// thread. One or two players log in through the real handshake (login
// request, login step 3, the lists acknowledged), then the input is played
// as a sequence of datagrams from them, each received by the packet buffer
// and handled by the listener on the calling thread; what the server sends
// is taken out and acknowledged as a client would.
//
// Input: a set-up byte, then steps. Set-up bits: 0 a second player, 1 a
// public server, 2 the first player logs in as a registered server
// administrator, 3 the second as a registered user, 4 nobody but
// administrators may create channels, 5 flagged logins allowed, 6 a server
// password. A step is an operation byte (bits 5-7 pick the sending client,
// bits 0-4 the kind) and the kind's fields:
//   0-23  a command of the dispatch table's row of that number: length, payload
//   24    a command of any type: type (uint16), length, payload
//   25    a voice packet: mode byte, voice byte, length, data
//   26    the clock advances: milliseconds (uint16)
//   27    the client stops (or starts again) acknowledging commands
//   28    a ping
//   29    a login request from a new client (the sender's own once there are
//         eight): length, the request after its header
//   30    any datagram from the sender: length, bytes (its ids and checksum
//         made right where it has them)
//   31    the sender's last command again, as a resend
// A length byte 255 means the command's own size, 254 a uint16 length that
// follows; payloads short of input are filled with zeros. Once the input
// ends, the clock passes every time-out.
//
// Invariants, after every step: no crash or sanitizer report; every player's
// channel exists and its connection record too; player ids and nicknames are
// unique; each channel's player count and the voice fan-out's index agree
// with the players in it; sub-channels hang below existing top-level
// channels; every connection's queues stay within their bounds; everything
// sent is a valid datagram for a client the harness plays. At the end no
// player and no connection is left, nor an unregistered top-level channel
// other than the default one.
//
// Called from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::protocol::fuzz {

std::string CheckVoiceSession(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::protocol::fuzz
