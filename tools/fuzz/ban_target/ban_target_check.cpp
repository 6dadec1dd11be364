/*
 * Runs the ban target parser on the input, and refused text passes. An accepted target needs
 * either a printable nickname of at most 29 characters or a network with no host bits, and its own
 * text must parse back to the same target and print unchanged.
 */
#include "ban_target_check.h"

#include <string_view>

#include "protocol/ban_list.h"

namespace voxhall::protocol::fuzz {

std::string CheckBanTarget(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<BanTarget> target = ParseBanTarget(text);
  if (!target) return "";
  if (!target->nickname.empty()) {
    if (target->nickname.size() > 29) return "nickname longer than 29 characters";
    for (unsigned char c : target->nickname) {
      if (c < 0x20 || c == 0x7F) return "control character in a nickname";
    }
  } else {
    if (target->prefix > 32) return "prefix above 32";
    const std::uint32_t host_mask =
        target->prefix == 0 ? 0xFFFFFFFFu : (target->prefix == 32 ? 0u : 0xFFFFFFFFu >> target->prefix);
    if ((target->network & host_mask) != 0) return "host bits left in the network";
  }
  const std::string again_text = target->Text();
  const std::optional<BanTarget> again = ParseBanTarget(again_text);
  if (!again) return "the target's own text is refused: " + again_text;
  if (again->network != target->network || again->prefix != target->prefix ||
      again->nickname != target->nickname) {
    return "the target's own text reads as another target: " + again_text;
  }
  if (again->Text() != again_text) return "the text changes on a second reading";
  return "";
}

}  // namespace voxhall::protocol::fuzz
