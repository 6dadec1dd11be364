/*
 * Decides whether a player may carry out a command. kRules pairs a command with a condition on the
 * request, the right the sender needs and the refusal code to send. CheckCommandRights walks the
 * table in order and answers the refusal of the first row whose condition holds and whose right
 * the sender lacks, or 0 when none fails. RefuseWithoutRights runs that check for the packet in
 * hand and sends the refusal. A command without rows always passes, and row order decides which
 * refusal a player sees when several rows fail.
 */
#include "protocol/privileges.h"

#include "protocol/command_types.h"
#include "protocol/error_codes.h"
#include "protocol/notifications.h"

namespace voxhall::protocol {

namespace {

// Quit (300), channel switch (303, which has its own join test), flags
// (304) and the voice request (305, which only needs a moderated channel)
// are open to every player and have no rows.
constexpr RightRule kRules[] = {
    // Creating a channel: registered channels and the default channel are
    // for server administrators; a top-level channel too unless the server
    // lets anybody create them; a sub-channel needs channel administrator.
    {kChannelCreate, When::kRegisteredChannel, Right::kServerAdmin, kErrorServerAdminNeeded},
    {kChannelCreate, When::kDefaultFlag, Right::kServerAdmin, kErrorServerAdminNeeded},
    {kChannelCreate, When::kTopLevelClosed, Right::kServerAdmin, kErrorServerAdminNeeded},
    {kChannelCreate, When::kSubChannel, Right::kChannelAdmin, kErrorChannelAdminNeeded},
    {kChannelChangePassword, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelChangeProperties, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelChangeName, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelChangeTopic, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelChangeDescription, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelDestroy, When::kTopLevel, Right::kServerAdmin, kErrorServerAdminNeeded},
    {kChannelDestroy, When::kAlways, Right::kChannelAdmin, kErrorChannelAdminNeeded},
    {kChannelChangeMaxUsers, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelChangeAll, When::kDefaultFlag, Right::kServerAdmin, kErrorServerAdminNeeded},
    {kChannelChangeAll, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kChannelChangeOrder, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kPlayerKick, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kPlayerKickFromChannel, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kPlayerChangeChannelPrivilege, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    // Server privileges: channel operators may change the bits without a
    // meaning of their own; server administrator and registration (whose
    // revocation deletes the account) are for server administrators, and
    // super server administrator is set only by the administration
    // interfaces.
    {kPlayerChangePrivilege, When::kAlways, Right::kChannelOperator, kErrorOperatorNeeded},
    {kPlayerChangePrivilege, When::kSuperAdminBit, Right::kNobody, kErrorServerAdminNeeded},
    {kPlayerChangePrivilege, When::kAdminOrRegisteredBit, Right::kServerAdmin, kErrorServerAdminNeeded},
    {kPlayerRegister, When::kAlways, Right::kUnregistered, kErrorAlreadyRegistered},
    {kPlayerRegister, When::kAlways, Right::kMayRegister, kErrorRegistrationNotAllowed},
    {kPlayerAdminRegister, When::kAlways, Right::kServerAdmin, kErrorServerAdminNeeded},
};

// Whether a row's condition holds for this request. A When value the switch does not name falls
// through to true, so its row still binds. kTopLevelClosed holds only for a top-level channel
// while the server flag that opens channel creation is clear.
bool Applies(When when, const RequestFacts& facts, std::uint16_t server_flags) {
  switch (when) {
    case When::kAlways:
      return true;
    case When::kRegisteredChannel:
      return facts.registered_channel;
    case When::kDefaultFlag:
      return facts.default_flag;
    case When::kTopLevel:
      return facts.top_level;
    case When::kTopLevelClosed:
      return facts.top_level && (server_flags & kServerFlagOpenChannelCreation) == 0;
    case When::kSubChannel:
      return !facts.top_level;
    case When::kAdminOrRegisteredBit:
      // Bit numbers 0 and 2 meet kAdminOrRegisteredBit and 3 meets kSuperAdminBit; any other bit,
      // e.g. 5, meets only the kAlways row of its command.
      return facts.privilege_bit == 0 || facts.privilege_bit == 2;
    case When::kSuperAdminBit:
      return facts.privilege_bit == 3;
  }
  return true;
}

}  // namespace

std::span<const RightRule> RightRules() { return kRules; }

bool IsServerAdmin(const ClientObject& player) {
  return (player.Privileges & kPrivilegeServerAdmin) != 0;
}

bool IsRegistered(const ClientObject& player) {
  return (player.Privileges & kPrivilegeRegistered) != 0;
}

// Server administrators pass every channel right, and channel administrator also counts as channel
// operator. kMayRegister is met by the server's open-registration flag or the player's own
// may-register privilege, not by server administration. A right the switch does not name is
// refused.
bool HasRight(const ClientObject& sender, Right right, std::uint16_t server_flags) {
  const std::uint16_t channel = sender.ChannelPrivileges;
  switch (right) {
    case Right::kChannelOperator:
      return IsServerAdmin(sender) ||
             (channel & (kChannelPrivilegeAdmin | kChannelPrivilegeOperator)) != 0;
    case Right::kChannelAdmin:
      return IsServerAdmin(sender) || (channel & kChannelPrivilegeAdmin) != 0;
    case Right::kServerAdmin:
      return IsServerAdmin(sender);
    case Right::kNobody:
      return false;
    case Right::kUnregistered:
      return !IsRegistered(sender);
    case Right::kMayRegister:
      return (server_flags & kServerFlagOpenRegistration) != 0 ||
             (sender.Privileges & kPrivilegeMayRegister) != 0;
  }
  return false;
}

std::int32_t CheckCommandRights(const ClientObject& sender, std::uint16_t command,
                                const RequestFacts& facts, std::uint16_t server_flags) {
  // Example: a channel operator without server administration asks to change bit 0. The kAlways
  // row passes, kSuperAdminBit does not apply, and kAdminOrRegisteredBit applies and fails, giving
  // kErrorServerAdminNeeded. A registered player asking to register meets the kUnregistered row
  // first and gets kErrorAlreadyRegistered whatever the registration setting.
  for (const RightRule& rule : kRules) {
    if (rule.command == command && Applies(rule.when, facts, server_flags) &&
        !HasRight(sender, rule.needed, server_flags)) {
      return rule.refusal;
    }
  }
  return 0;
}

// Needs ctx.sender and ctx.packet set; the packet type is the command looked up. Answers true when
// it refused, and then the refusal was already sent and the handler is to stop.
bool RefuseWithoutRights(HandlerContext& ctx, const RequestFacts& facts) {
  const std::int32_t code = CheckCommandRights(*ctx.sender, ctx.packet->PacketType(), facts,
                                               ctx.server.ServerFlags);
  if (code != 0) RefuseRequest(ctx, code);
  return code != 0;
}

}  // namespace voxhall::protocol
