// An environment variable set (or, with a null value, removed) for a scope; the value it had before
// comes back at the scope's end, so a test that points the program elsewhere (a device folder of
// its own, say) leaves the next test the sandbox's.
#pragma once
#include <stdlib.h>

#include <string>

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvVar() { had_ ? setenv(name_.c_str(), saved_.c_str(), 1) : unsetenv(name_.c_str()); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};
