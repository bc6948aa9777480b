// SDL2 and Xlib, opened when the window or the sound device is first wanted rather than
// when the program starts: a headless run never loads them (SDL2 brings some fifty shared
// libraries, 5 ms of every start), and runs on a machine that has none of them. The
// window's code calls them through the functions found here (sdl_calls.h).
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <string>

namespace host::sdl {

// Every function of SDL2's the window and the sound device call. A call of another one does
// not link (the program is not linked with SDL2): it goes in this list and in sdl_calls.h.
#define QUAXEL_SDL_FUNCTIONS(X) \
  X(SDL_CloseAudioDevice) \
  X(SDL_CreateRenderer) \
  X(SDL_CreateTexture) \
  X(SDL_CreateWindow) \
  X(SDL_DestroyRenderer) \
  X(SDL_DestroyTexture) \
  X(SDL_DestroyWindow) \
  X(SDL_EventState) \
  X(SDL_GL_GetProcAddress) \
  X(SDL_GetCurrentDisplayMode) \
  X(SDL_GetCurrentVideoDriver) \
  X(SDL_GetDisplayUsableBounds) \
  X(SDL_GetError) \
  X(SDL_GetNumRenderDrivers) \
  X(SDL_GetRenderDriverInfo) \
  X(SDL_GetRendererInfo) \
  X(SDL_GetRendererOutputSize) \
  X(SDL_GetWindowFlags) \
  X(SDL_GetWindowSize) \
  X(SDL_GetWindowWMInfo) \
  X(SDL_InitSubSystem) \
  X(SDL_LockAudioDevice) \
  X(SDL_LockTexture) \
  X(SDL_OpenAudioDevice) \
  X(SDL_PauseAudioDevice) \
  X(SDL_PollEvent) \
  X(SDL_Quit) \
  X(SDL_QuitSubSystem) \
  X(SDL_RenderClear) \
  X(SDL_RenderCopy) \
  X(SDL_RenderFillRect) \
  X(SDL_RenderFillRects) \
  X(SDL_RenderPresent) \
  X(SDL_RenderTargetSupported) \
  X(SDL_SetHint) \
  X(SDL_SetRenderDrawBlendMode) \
  X(SDL_SetRenderDrawColor) \
  X(SDL_SetRenderTarget) \
  X(SDL_SetTextureScaleMode) \
  X(SDL_SetWindowFullscreen) \
  X(SDL_SetWindowMinimumSize) \
  X(SDL_SetWindowSize) \
  X(SDL_SetWindowTitle) \
  X(SDL_ShowCursor) \
  X(SDL_ShowWindow) \
  X(SDL_UnlockAudioDevice) \
  X(SDL_UnlockTexture) \
  X(SDL_WasInit) \
  X(SDL_strcasecmp)

// Xlib's, for the window's failures on X11 (null when libX11 is not there: then no window is
// on X11).
#define QUAXEL_XLIB_FUNCTIONS(X) \
  X(XSetErrorHandler) \
  X(XSetIOErrorExitHandler) \
  X(XSetIOErrorHandler) \
  X(XSync)

struct Library {
#define QUAXEL_SDL_MEMBER(name) decltype(&::name) name = nullptr;
  QUAXEL_SDL_FUNCTIONS(QUAXEL_SDL_MEMBER)
  QUAXEL_XLIB_FUNCTIONS(QUAXEL_SDL_MEMBER)
#undef QUAXEL_SDL_MEMBER
};

// Opens SDL2 (and Xlib, if it is there) the first time; false with why (the loader's words)
// when SDL2 cannot be opened or lacks one of the functions. Machine's thread only.
bool Open(std::string& why);

// The functions, once Open has returned true.
const Library& Functions();

}  // namespace host::sdl
