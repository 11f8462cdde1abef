// What the drawing primitives' source files share. Drawing thread only.
#pragma once

#include "gfx.h"

namespace qx_draw {

// Runs f with black fore and white back colours, so copies are not colourised.
template <class F>
void plain_colours(F f) {
  RGBColor fore, back;
  GetForeColor(&fore);
  GetBackColor(&back);
  const RGBColor black{0, 0, 0}, white{65535, 65535, 65535};
  RGBForeColor(&black);
  RGBBackColor(&white);
  f();
  RGBForeColor(&fore);
  RGBBackColor(&back);
}

}  // namespace qx_draw
