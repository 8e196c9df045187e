/*
 * Finds which GL devices or renderer this machine offers, so that a rendering path can be chosen.
 * It first lists devices through EGL device enumeration, which loads no driver. When that is
 * unavailable or finds nothing, it opens a display that needs no window, initializes it, and makes
 * a surfaceless GLES2 context to read GL_RENDERER, then terminates the display. It returns an
 * empty list when neither way works.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/rendering.hpp"

namespace kolvane::shell {
namespace {

// Checks for a whole space-separated token in the list. For example, "EGL_KHR_context" inside
// "EGL_KHR_context_flush" fails the end check, and the search moves on past that match. A null
// list has no extensions.
bool has_extension(const char* list, const char* name) {
  if (list == nullptr) return false;
  std::size_t length = std::strlen(name);
  for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length) {
    bool starts = at == list || at[-1] == ' ';
    bool ends = at[length] == ' ' || at[length] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

template <class Function>
Function egl_function(const char* name) {
  return reinterpret_cast<Function>(eglGetProcAddress(name));
}

// The display that needs no window: the GPU's render node, or Mesa's software one without it.
EGLDisplay open_display() {
  // Client extensions are queried without a display; a null result means none, so the
  // platform-display path is skipped.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
    auto get_platform_display =
        egl_function<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
    if (get_platform_display != nullptr) {
      EGLDisplay display =
          get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display != EGL_NO_DISPLAY) return display;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

std::optional<std::string> renderer_of(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  // No surface is ever made, so the surfaceless-context extension is required.
  if (!has_extension(extensions, "EGL_KHR_surfaceless_context") ||
      eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
    return std::nullopt;
  }
  EGLConfig config = nullptr;
  EGLint found = 0;
  // A surface type of 0 asks for a config that supports no surface at all.
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  // With the no-config extension, `config` stays null and eglChooseConfig is never called.
  if (!has_extension(extensions, "EGL_KHR_no_config_context") &&
      (eglChooseConfig(display, wanted, &config, 1, &found) != EGL_TRUE || found == 0)) {
    return std::nullopt;
  }
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  std::optional<std::string> renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (text != nullptr) renderer = text;
    // The context is released before it is destroyed.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

// The devices of EGL_EXT_device_enumeration; nothing when this EGL cannot list them. Listing
// loads no driver, unlike making a context (a tenth of a second for Mesa's CPU renderer).
std::optional<std::vector<GlDevice>> listed_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_device_enumeration") ||
      !has_extension(client, "EGL_EXT_device_query")) {
    return std::nullopt;
  }
  auto query_devices = egl_function<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  auto query_string = egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  EGLint count = 0;
  if (query_devices == nullptr || query_string == nullptr ||
      query_devices(0, nullptr, &count) != EGL_TRUE || count <= 0) {
    return std::nullopt;
  }
  std::vector<EGLDeviceEXT> found(static_cast<std::size_t>(count));
  if (query_devices(count, found.data(), &count) != EGL_TRUE) return std::nullopt;
  // The second call can return fewer devices than the count, so the vector is trimmed to what it
  // filled.
  found.resize(static_cast<std::size_t>(count));
  std::vector<GlDevice> devices;
  for (EGLDeviceEXT device : found) {
    const char* extensions = query_string(device, EGL_EXTENSIONS);
    bool software = has_extension(extensions, "EGL_MESA_device_software");
    const char* file = has_extension(extensions, "EGL_EXT_device_drm")
                           ? query_string(device, EGL_DRM_DEVICE_FILE_EXT)
                           : nullptr;
    // The name is the DRM device file when there is one, otherwise "software" or "EGL device".
    devices.push_back({file != nullptr ? file : software ? "software" : "EGL device", software});
  }
  return devices;
}

}  // namespace

std::vector<GlDevice> probe_gl_devices() {
  if (auto devices = listed_devices()) return std::move(*devices);
  EGLDisplay display = open_display();
  // A display that is missing or fails to initialize yields an empty list.
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return {};
  std::optional<std::string> renderer = renderer_of(display);
  eglTerminate(display);
  if (!renderer) return {};
  // The single entry is classed as software or not from its renderer text alone.
  return {{*renderer, is_software_renderer(*renderer)}};
}

}  // namespace kolvane::shell
