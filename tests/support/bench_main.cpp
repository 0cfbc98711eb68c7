// The main of every benchmark program: it runs in the tests' sandbox (see test_sandbox.h), and
// fails should it reach the machine's own serial devices.
#include <benchmark/benchmark.h>

#include "test_sandbox.h"

int main(int argc, char** argv) {
    krbtest::TestSandbox sandbox;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return krbtest::TestSandbox::ReachedMachine() ? 1 : 0;
}
