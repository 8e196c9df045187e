#pragma once
// How the web view draws: through the GPU (compositing with hardware acceleration) or in
// software. Accelerated compositing on a software GL renderer is slower than WebKit's own
// software path, above all when an animation starts after the page was idle.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kolvane::shell {

enum class Rendering { Accelerated, Software };

std::string_view rendering_name(Rendering rendering);

// The value of KOLVANE_RENDERING: "accelerated" or "software"; anything else is an error.
Result<Rendering> parse_rendering(std::string_view text);

// Whether a GL renderer string (GL_RENDERER) names a renderer that draws on the CPU.
bool is_software_renderer(std::string_view renderer);

// One GL device of the machine: a GPU, or a renderer that runs on the CPU.
struct GlDevice {
  std::string name;  // its DRM device file, or the GL renderer's name
  bool software = false;
};

// Accelerated only when the machine has a GPU to draw with.
Rendering rendering_for(const std::vector<GlDevice>& devices);

// The machine's GL devices as EGL lists them (without starting a driver), or, from an EGL that
// cannot list them, the renderer of a GL ES context on the display that needs no window; empty
// when there is no GL. Defined by the GTK backend.
std::vector<GlDevice> probe_gl_devices();

}  // namespace kolvane::shell
