// Which OpenGL renderers count as software rasterisers (the pages are then painted without a GL
// compositor), and the switch that forces software rendering.
#include "platform/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kv::platform::choose_rendering;
using kv::platform::is_software_renderer;

TEST(Rendering, SoftwareRasterisersAreToldFromGpuDrivers) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      {"SwiftShader Device (LLVM 10.0.0)", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
      {"D3D12 (NVIDIA RTX A2000)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Rendering, ForcedSoftwareRenderingIsNeverAccelerated) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  auto choice = choose_rendering();
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  EXPECT_FALSE(choice.accelerated);
  EXPECT_EQ(choice.renderer, "software forced by LIBGL_ALWAYS_SOFTWARE");
  // Whatever this machine has, the answer names a renderer or why there is none to use.
  EXPECT_FALSE(choose_rendering().renderer.empty());
}
