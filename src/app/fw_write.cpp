// The WRITE button: the whole write runs inside its click.
#include "U_Radio.h"
#include "fw.h"

void TfrmMain::btnWRITEClick(TObject*) { WriteFirmware(); }
