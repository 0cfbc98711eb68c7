// The program's product name and version, read from its own version resource.
#pragma once
#include <cstdint>

#include "vcl/sysutils.h"

extern const char* const VersionKeyNames[12];

// S := the value of VersionKeyNames[Index] in the program's version resource, with the
// terminating NUL that the version service counts; S unchanged when there is none.
void GetVersionString(std::uint8_t Index, String& S);
