#pragma once

#include "platform/Exception.h"
#include "platform/Log.h"

// The one log line for a platform exception that the installer caught.
inline void LogPlatformException(const platform::Exception& exception) {
    platform::LogFormat("exception:\n name: %@\nreason: %@", exception.name(), exception.reason());
}
