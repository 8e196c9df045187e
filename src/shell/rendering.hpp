#pragma once
// How the web view draws: through the GPU (compositing with hardware acceleration) or in
// software. Accelerated compositing on a software GL renderer is slower than WebKit's own
// software path, above all when an animation starts after the page was idle.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kolvane::shell {

enum class Rendering { Accelerated, Software };

std::string_view rendering_name(Rendering rendering);

// The value of KOLVANE_RENDERING: "accelerated" or "software"; anything else is an error.
Result<Rendering> parse_rendering(std::string_view text);

// Whether a GL renderer string (GL_RENDERER) names a renderer that draws on the CPU.
bool is_software_renderer(std::string_view renderer);

// The path for a machine whose GL renderer is `renderer` (nothing when no GL context could be
// made): accelerated only on a real GPU.
Rendering rendering_for(const std::optional<std::string>& renderer);

}  // namespace kolvane::shell

namespace kolvane::shell {

// The renderer string of a GL ES context on the default GPU as EGL picks it (the one the web
// engine draws with), or nothing when no context can be made. Defined by the GTK backend.
std::optional<std::string> probe_gl_renderer();

}  // namespace kolvane::shell
