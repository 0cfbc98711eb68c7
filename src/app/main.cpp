/*
 * Entry point: hands the whole run to ProgramMain and returns its result.
 */
#include "ProgramMain.h"

int main() { return ProgramMain(); }
