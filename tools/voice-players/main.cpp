// voice-players: logs voice test clients in to a server on this machine and
// keeps them online (they answer and ping as a client does) until its
// standard input ends, so that a test of the administration site has real
// players to see and act on. One command a line on standard input, one
// answer a line on standard output:
//
//   login NAME ADDRESS [LOGIN PASSWORD]  -> "player NAME ID" (or "error ...")
//   create NAME CHANNEL                  -> "channel CHANNEL ID" (NAME creates it)
//   switch NAME CHANNEL_ID               -> "switched NAME"
//   probe NAME ADDRESS                   -> "login NAME CODE" (1 accepted, else the
//                                           refusal), without staying online
//
// ADDRESS is the loopback address the client sends from (127.0.0.0/8).
//
//   voice-players --port UDP_PORT
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "support/voice_client.h"

namespace {

using voxhall::testing::VoiceClient;

void Answer(const std::string& line) {
  std::cout << line << std::endl;
}

std::int32_t LoginCode(int port, const std::string& address, const std::string& nickname) {
  VoiceClient probe(port, {}, address);
  voxhall::testing::LoginRequest request;
  request.nickname = nickname;
  probe.SendLoginRequest(request);
  return probe.WaitFor<voxhall::testing::LoginReply>().result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--port") {
    std::fprintf(stderr, "usage: voice-players --port UDP_PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[2]);
  std::map<std::string, std::unique_ptr<VoiceClient>> players;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, name, arg, login, password;
    words >> command >> name >> arg >> login >> password;
    try {
      if (command == "login") {
        auto client = std::make_unique<VoiceClient>(port, voxhall::testing::ClientSession::Timing{}, arg);
        voxhall::testing::LoginRequest request;
        request.nickname = name;
        request.login_name = login;
        request.password = password;
        client->Login(request);
        Answer("player " + name + " " + std::to_string(client->player_id()));
        players[name] = std::move(client);
      } else if (command == "create" && players.count(name)) {
        VoiceClient& client = *players[name];
        client.Send(voxhall::testing::ChannelCreate({.name = arg, .max_users = 10}));
        Answer("channel " + arg + " " +
               std::to_string(client.WaitFor<voxhall::testing::ChannelCreated>().channel.id));
      } else if (command == "switch" && players.count(name)) {
        players[name]->Send(voxhall::testing::PlayerChannelSwitch(std::stoi(arg)));
        players[name]->WaitAcknowledged();
        Answer("switched " + name);
      } else if (command == "probe") {
        Answer("login " + name + " " + std::to_string(LoginCode(port, arg, name)));
      } else {
        Answer("error unknown command");
      }
    } catch (const std::exception& e) {
      Answer(std::string("error ") + e.what());
    }
  }
  return 0;
}
