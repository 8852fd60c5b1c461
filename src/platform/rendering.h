// How the window's pages are drawn. Where the only OpenGL on the machine is a software rasteriser
// (virtual desktops without a GPU, remote sessions, a forced software driver), WebKit's GL
// compositor would run on the processor anyway, beside the pages' own work, and it has crashed
// inside the rasteriser: the pages are then painted without hardware acceleration, and with it
// where a GPU driver draws. Main thread, before the window is made.
#pragma once

#include <string>
#include <string_view>

namespace kv::platform {

struct RenderingChoice {
  bool accelerated = false;
  std::string renderer;  // the OpenGL renderer's name, or why there is none to use
};

// Asks OpenGL (through EGL, loaded when asked) which renderer draws on this machine.
RenderingChoice choose_rendering();

// True when `renderer` (an OpenGL renderer string) names a software rasteriser.
bool is_software_renderer(std::string_view renderer);

}  // namespace kv::platform
