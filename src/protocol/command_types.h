// The command types of the channel and player requests, in one place: the
// families that handle them (channel_commands.h, player_commands.h), the
// dispatch table and the table of rights (privileges.cpp) all name them from
// here, so the table of rights needs no handler family.
//
// Constants only; any thread.
#pragma once

#include <cstdint>

namespace voxhall::protocol {

// Channel requests (channel_commands.h).
inline constexpr std::uint16_t kChannelCreate = 201;
inline constexpr std::uint16_t kChannelChangePassword = 203;
inline constexpr std::uint16_t kChannelChangeProperties = 205;
inline constexpr std::uint16_t kChannelChangeName = 206;
inline constexpr std::uint16_t kChannelChangeTopic = 207;
inline constexpr std::uint16_t kChannelChangeDescription = 208;
inline constexpr std::uint16_t kChannelDestroy = 209;
inline constexpr std::uint16_t kChannelChangeMaxUsers = 210;
inline constexpr std::uint16_t kChannelChangeAll = 211;
inline constexpr std::uint16_t kChannelChangeOrder = 212;

// Player requests (player_commands.h).
inline constexpr std::uint16_t kPlayerQuit = 300;
inline constexpr std::uint16_t kPlayerKick = 301;
inline constexpr std::uint16_t kPlayerKickFromChannel = 302;
inline constexpr std::uint16_t kPlayerChannelSwitch = 303;
inline constexpr std::uint16_t kPlayerFlagsChanged = 304;
inline constexpr std::uint16_t kPlayerRequestVoice = 305;
inline constexpr std::uint16_t kPlayerChangeChannelPrivilege = 306;
inline constexpr std::uint16_t kPlayerChangePrivilege = 307;
inline constexpr std::uint16_t kPlayerRegister = 308;
inline constexpr std::uint16_t kPlayerAdminRegister = 310;

}  // namespace voxhall::protocol
