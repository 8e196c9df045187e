/*
 * Converts rendering modes to and from their names, recognises CPU renderers by their GL renderer
 * string, and chooses a mode from the machine's GL devices.
 */
#include "shell/rendering.hpp"

#include <algorithm>
#include <cctype>

namespace kolvane::shell {

std::string_view rendering_name(Rendering rendering) {
  return rendering == Rendering::Accelerated ? "accelerated" : "software";
}

Result<Rendering> parse_rendering(std::string_view text) {
  if (text == "accelerated") return Rendering::Accelerated;
  if (text == "software") return Rendering::Software;
  return fail("KOLVANE_RENDERING must be \"accelerated\" or \"software\", not \"" +
              std::string(text) + "\"");
}

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Mesa's CPU renderers, and the generic name other drivers give theirs.
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    // This is a substring match on the lowered string, so a renderer string such as "LLVMpipe
    // (...)" counts as software.
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

Rendering rendering_for(const std::vector<GlDevice>& devices) {
  // An empty list has no GPU and gives Software; one device that is not software is enough for
  // Accelerated.
  bool gpu = std::any_of(devices.begin(), devices.end(),
                         [](const GlDevice& device) { return !device.software; });
  return gpu ? Rendering::Accelerated : Rendering::Software;
}

}  // namespace kolvane::shell
