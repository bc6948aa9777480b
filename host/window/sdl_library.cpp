#include "host/window/sdl_library.h"

#include <dlfcn.h>

namespace host::sdl {
namespace {

Library g_library;
bool g_open = false;

// The loader's last failure, or what is given when it has none.
std::string LoaderSays(const char* otherwise) {
  const char* said = dlerror();
  return said ? said : otherwise;
}

}  // namespace

bool Open(std::string& why) {
  if (g_open) return true;
  // Kept open for the rest of the run, as a library linked at the start would be.
  void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (!sdl) {
    why = LoaderSays("libSDL2-2.0.so.0 cannot be opened");
    return false;
  }
  Library found;
#define QUAXEL_SDL_FIND(name)                                                   \
  found.name = reinterpret_cast<decltype(found.name)>(dlsym(sdl, #name));       \
  if (!found.name) {                                                            \
    why = "libSDL2-2.0.so.0 has no " #name " (SDL 2.0.12 or later is needed)";  \
    return false;                                                               \
  }
  QUAXEL_SDL_FUNCTIONS(QUAXEL_SDL_FIND)
#undef QUAXEL_SDL_FIND
  if (void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) {
#define QUAXEL_XLIB_FIND(name) found.name = reinterpret_cast<decltype(found.name)>(dlsym(xlib, #name));
    QUAXEL_XLIB_FUNCTIONS(QUAXEL_XLIB_FIND)
#undef QUAXEL_XLIB_FIND
    // All of them or none.
    bool all = true;
#define QUAXEL_XLIB_ALL(name) all = all && found.name != nullptr;
    QUAXEL_XLIB_FUNCTIONS(QUAXEL_XLIB_ALL)
#undef QUAXEL_XLIB_ALL
    if (!all) {
#define QUAXEL_XLIB_NONE(name) found.name = nullptr;
      QUAXEL_XLIB_FUNCTIONS(QUAXEL_XLIB_NONE)
#undef QUAXEL_XLIB_NONE
    }
  }
  g_library = found;
  g_open = true;
  return true;
}

const Library& Functions() { return g_library; }

}  // namespace host::sdl
