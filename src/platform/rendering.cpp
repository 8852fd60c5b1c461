/*
 * Makes a throwaway EGL context with a one-pixel surface, reads the renderer's name from it and
 * judges by that name whether a GPU draws. The environment override, the library, its entry points
 * and the display are checked in turn, and a failure there returns at once as not accelerated,
 * with the reason in place of a name. After the display is initialised there is a single exit, so
 * that surface, context and display are released in that order.
 */
#include "platform/rendering.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/text.h"

namespace kv::platform {

namespace {

// The few EGL and GL values the question needs (stable parts of their ABIs).
using EGLDisplay = void*;
using EGLConfig = void*;
using EGLContext = void*;
using EGLSurface = void*;
using EGLint = std::int32_t;
using EGLBoolean = unsigned int;
constexpr EGLint kNone = 0x3038, kSurfaceType = 0x3033, kPbufferBit = 0x0001, kRenderableType = 0x3040,
                 kEs2Bit = 0x0004, kClientVersion = 0x3098, kWidth = 0x3057, kHeight = 0x3056;
constexpr unsigned kOpenGlEsApi = 0x30A0;
constexpr unsigned kGlRenderer = 0x1F01;

template <class F>
F sym(void* lib, const char* name) {
  // Null when the library lacks `name`, so the result has to be checked before it is called.
  return reinterpret_cast<F>(dlsym(lib, name));
}

bool forced_software() {
  const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty, "0" and "false" leave the choice to the EGL probe; another value, such as "1" or
  // "no", forces software.
  return v && *v && std::strcmp(v, "0") != 0 && !text::ascii_iequals(v, "false");
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  const std::string r = text::ascii_lower(renderer);
  // Matched as substrings of the lower-cased name, so an entry added here must be lower case:
  // "SwiftShader Device" is caught by "swiftshader".
  constexpr std::array<std::string_view, 6> names{
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "microsoft basic render driver"};
  // A name that could not be read counts as software, which keeps acceleration off in doubt.
  return r.empty() ||
         std::any_of(names.begin(), names.end(), [&](std::string_view n) { return r.find(n) != std::string::npos; });
}

RenderingChoice choose_rendering() {
  if (forced_software()) return {false, "software forced by LIBGL_ALWAYS_SOFTWARE"};
  // Loaded and kept: WebKit loads the same library, and unloading a GL driver is not safe.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return {false, "no EGL library"};
  auto get_display = sym<EGLDisplay (*)(void*)>(egl, "eglGetDisplay");
  auto initialize = sym<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>(egl, "eglInitialize");
  auto terminate = sym<EGLBoolean (*)(EGLDisplay)>(egl, "eglTerminate");
  auto bind_api = sym<EGLBoolean (*)(unsigned)>(egl, "eglBindAPI");
  auto choose_config =
      sym<EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)>(egl, "eglChooseConfig");
  auto create_context = sym<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>(egl, "eglCreateContext");
  auto destroy_context = sym<EGLBoolean (*)(EGLDisplay, EGLContext)>(egl, "eglDestroyContext");
  auto create_pbuffer = sym<EGLSurface (*)(EGLDisplay, EGLConfig, const EGLint*)>(egl, "eglCreatePbufferSurface");
  auto destroy_surface = sym<EGLBoolean (*)(EGLDisplay, EGLSurface)>(egl, "eglDestroySurface");
  auto make_current = sym<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext)>(egl, "eglMakeCurrent");
  auto proc_address = sym<void* (*)(const char*)>(egl, "eglGetProcAddress");
  // Checked together before the first EGL call, so this return has nothing to undo.
  if (!get_display || !initialize || !terminate || !bind_api || !choose_config || !create_context || !destroy_context ||
      !create_pbuffer || !destroy_surface || !make_current || !proc_address)
    return {false, "an incomplete EGL library"};

  EGLDisplay display = get_display(nullptr);
  EGLint major = 0, minor = 0;
  // Connecting to a busy display server can fail for a moment; a machine without one fails each time.
  bool ready = false;
  // At most three tries with two pauses, about 100 ms of sleep in all; a null display skips the
  // loop and leaves `ready` false.
  for (int attempt = 0; display && !ready && attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready = initialize(display, &major, &minor);
  }
  if (!ready) return {false, "no EGL display"};
  // Stands as the answer unless a context becomes current below.
  RenderingChoice choice{false, "no OpenGL ES context"};
  // Attribute lists are name and value pairs, and EGL reads on until kNone.
  const EGLint config_wanted[] = {kSurfaceType, kPbufferBit, kRenderableType, kEs2Bit, kNone};
  const EGLint context_wanted[] = {kClientVersion, 2, kNone};
  const EGLint surface_size[] = {kWidth, 1, kHeight, 1, kNone};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // eglChooseConfig can succeed with no match, so `found` is tested as well before `config` is
  // used.
  if (bind_api(kOpenGlEsApi) && choose_config(display, config_wanted, &config, 1, &found) && found > 0) {
    EGLContext context = create_context(display, config, nullptr, context_wanted);
    EGLSurface surface = context ? create_pbuffer(display, config, surface_size) : nullptr;
    if (context && surface && make_current(display, surface, surface, context)) {
      auto get_string = reinterpret_cast<const unsigned char* (*)(unsigned)>(proc_address("glGetString"));
      const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
      // glGetString answers only while a context is current and its text belongs to GL, hence the
      // copy before the context is let go.
      choice.renderer = name ? reinterpret_cast<const char*>(name) : "";
      choice.accelerated = !is_software_renderer(choice.renderer);
      // EGL puts off destroying a context or surface that is still current, so both are released
      // first.
      make_current(display, nullptr, nullptr, nullptr);
    }
    if (surface) destroy_surface(display, surface);
    if (context) destroy_context(display, context);
  }
  terminate(display);
  return choice;
}

}  // namespace kv::platform
