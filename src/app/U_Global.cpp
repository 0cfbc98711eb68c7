/*
 * Storage for the shared globals and their clearing at the end of the run.
 */
#include "U_Global.h"

String CurrentFolder;
String SelectedFile;
TStringList* HeaderList = nullptr;
std::int32_t ComPortNo = 0;

void FinalizeGlobals() {
    CurrentFolder.clear();
    SelectedFile.clear();
}
