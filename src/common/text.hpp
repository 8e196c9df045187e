#pragma once
// Text rules shared by the bucket client and the commands.

#include <string_view>

namespace kolvane {

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace kolvane
