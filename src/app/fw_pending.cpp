// Handlers whose features are not built yet: the buttons are there and do nothing.
#include "fw.h"

void TfrmMain::btnConfigClick(TObject*) {}
