// The program's product name and version, read from its own version resource.
#pragma once
#include <cstdint>

#include "vcl/sysutils.h"

extern const char* const VersionKeyNames[12];

// S := the value of VersionKeyNames[Index] in the program's version resource, with the
// terminating NUL that the version service counts; S unchanged when there is none. Raises
// Exception when the resource has no translation table.
void GetVersionString(std::uint8_t Index, String& S);
// The same for the version resource of the executable file FileName.
void GetVersionString(const String& FileName, std::uint8_t Index, String& S);
