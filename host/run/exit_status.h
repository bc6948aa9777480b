// The exit statuses of the host's own failures (sysexits' numbers), apart from the demo's
// own codes: every command and tool ends with one of these or the demo's status.
#pragma once

#include "platform/types.h"

namespace host {

constexpr int kExitUsage = 64;
using platform::kExitNoInput;  // also the machine's, when a key can never come
constexpr int kExitCannotEnd = 65;  // the data make a show that cannot end (headless or recording)
constexpr int kExitCantCreate = 73;
constexpr int kExitIoError = 74;
constexpr int kExitUnavailable = 69;  // a service the command needs is not there (a sound device)

}  // namespace host
