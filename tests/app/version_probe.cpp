// An executable that only carries a version resource, for the tests of the version reader.
int main() { return 0; }
