// The window's calls of SDL2 and Xlib, made through the functions host::sdl::Open found
// (sdl_library.h): included by the window's code alone, after every other header.
#pragma once

#include "host/window/sdl_library.h"

// Each name is an object-like macro, so SDL_CloseAudioDevice(id) becomes a call through the
// pointer of that name in the Library. The name inside its own expansion is not expanded again, so
// it reaches the member. SDL's headers must come first, or these macros would rewrite their
// declarations. Write the names bare: with a leading :: the expansion does not compile. A name
// added here but not to the list in sdl_library.h has no member and fails to compile.
#define SDL_CloseAudioDevice ::host::sdl::Functions().SDL_CloseAudioDevice
#define SDL_CreateRenderer ::host::sdl::Functions().SDL_CreateRenderer
#define SDL_CreateTexture ::host::sdl::Functions().SDL_CreateTexture
#define SDL_CreateWindow ::host::sdl::Functions().SDL_CreateWindow
#define SDL_DestroyRenderer ::host::sdl::Functions().SDL_DestroyRenderer
#define SDL_DestroyTexture ::host::sdl::Functions().SDL_DestroyTexture
#define SDL_DestroyWindow ::host::sdl::Functions().SDL_DestroyWindow
#define SDL_EventState ::host::sdl::Functions().SDL_EventState
#define SDL_GL_GetProcAddress ::host::sdl::Functions().SDL_GL_GetProcAddress
#define SDL_GetCurrentDisplayMode ::host::sdl::Functions().SDL_GetCurrentDisplayMode
#define SDL_GetCurrentVideoDriver ::host::sdl::Functions().SDL_GetCurrentVideoDriver
#define SDL_GetDisplayUsableBounds ::host::sdl::Functions().SDL_GetDisplayUsableBounds
// Needs the pointers like the rest, so it cannot explain a failed Open; the why that Open fills
// does that.
#define SDL_GetError ::host::sdl::Functions().SDL_GetError
#define SDL_GetNumRenderDrivers ::host::sdl::Functions().SDL_GetNumRenderDrivers
#define SDL_GetRenderDriverInfo ::host::sdl::Functions().SDL_GetRenderDriverInfo
#define SDL_GetRendererInfo ::host::sdl::Functions().SDL_GetRendererInfo
#define SDL_GetRendererOutputSize ::host::sdl::Functions().SDL_GetRendererOutputSize
#define SDL_GetWindowFlags ::host::sdl::Functions().SDL_GetWindowFlags
#define SDL_GetWindowSize ::host::sdl::Functions().SDL_GetWindowSize
#define SDL_GetWindowWMInfo ::host::sdl::Functions().SDL_GetWindowWMInfo
// Open only loads the library and finds its functions. Subsystems are still started here, after
// Open has returned true; before that the pointer is null.
#define SDL_InitSubSystem ::host::sdl::Functions().SDL_InitSubSystem
#define SDL_LockAudioDevice ::host::sdl::Functions().SDL_LockAudioDevice
#define SDL_LockTexture ::host::sdl::Functions().SDL_LockTexture
#define SDL_OpenAudioDevice ::host::sdl::Functions().SDL_OpenAudioDevice
#define SDL_PauseAudioDevice ::host::sdl::Functions().SDL_PauseAudioDevice
#define SDL_PollEvent ::host::sdl::Functions().SDL_PollEvent
// Ends SDL's subsystems but does not unload the library, so the pointers stay valid afterwards.
#define SDL_Quit ::host::sdl::Functions().SDL_Quit
#define SDL_QuitSubSystem ::host::sdl::Functions().SDL_QuitSubSystem
#define SDL_RenderClear ::host::sdl::Functions().SDL_RenderClear
#define SDL_RenderCopy ::host::sdl::Functions().SDL_RenderCopy
#define SDL_RenderFillRect ::host::sdl::Functions().SDL_RenderFillRect
#define SDL_RenderFillRects ::host::sdl::Functions().SDL_RenderFillRects
#define SDL_RenderPresent ::host::sdl::Functions().SDL_RenderPresent
#define SDL_RenderTargetSupported ::host::sdl::Functions().SDL_RenderTargetSupported
#define SDL_SetHint ::host::sdl::Functions().SDL_SetHint
#define SDL_SetRenderDrawBlendMode ::host::sdl::Functions().SDL_SetRenderDrawBlendMode
#define SDL_SetRenderDrawColor ::host::sdl::Functions().SDL_SetRenderDrawColor
#define SDL_SetRenderTarget ::host::sdl::Functions().SDL_SetRenderTarget
#define SDL_SetTextureScaleMode ::host::sdl::Functions().SDL_SetTextureScaleMode
#define SDL_SetWindowFullscreen ::host::sdl::Functions().SDL_SetWindowFullscreen
#define SDL_SetWindowMinimumSize ::host::sdl::Functions().SDL_SetWindowMinimumSize
#define SDL_SetWindowSize ::host::sdl::Functions().SDL_SetWindowSize
#define SDL_SetWindowTitle ::host::sdl::Functions().SDL_SetWindowTitle
#define SDL_ShowCursor ::host::sdl::Functions().SDL_ShowCursor
#define SDL_ShowWindow ::host::sdl::Functions().SDL_ShowWindow
// Open does not write the table again once it has succeeded, so another thread may then call
// through it without a lock of its own.
#define SDL_UnlockAudioDevice ::host::sdl::Functions().SDL_UnlockAudioDevice
#define SDL_UnlockTexture ::host::sdl::Functions().SDL_UnlockTexture
#define SDL_WasInit ::host::sdl::Functions().SDL_WasInit
#define SDL_strcasecmp ::host::sdl::Functions().SDL_strcasecmp
// The four Xlib pointers can be null even after Open has returned true, but they are all set or
// all null, so testing one is enough. Test the bare name, as in if (XSync): &XSync is the address
// of the member, which is never null.
#define XSetErrorHandler ::host::sdl::Functions().XSetErrorHandler
#define XSetIOErrorExitHandler ::host::sdl::Functions().XSetIOErrorExitHandler
#define XSetIOErrorHandler ::host::sdl::Functions().XSetIOErrorHandler
#define XSync ::host::sdl::Functions().XSync
