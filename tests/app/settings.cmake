# Tests of the settings file, the first-start search and the program's first start.
