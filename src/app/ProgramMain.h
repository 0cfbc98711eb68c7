// The program's entry: one instance at a time, the main window, the message loop.
#pragma once

int ProgramMain();
