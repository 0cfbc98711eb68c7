// State that the main window, the update-file reader, the write and the port settings share.
#pragma once
#include <cstdint>

#include "vcl/classes.h"

extern String CurrentFolder;
extern String SelectedFile;
extern TStringList* HeaderList;
extern std::int32_t ComPortNo;

// Empties the shared strings at the end of the run (the list is left alone).
void FinalizeGlobals();
