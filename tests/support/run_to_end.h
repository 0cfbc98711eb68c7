// A program run from a test until it ends: in a folder of the test's, with its environment changed,
// its standard output and error collected. It is started without a fork of the test program, whose
// toolkit threads may hold locks a forked child would need; one that outlasts the bound is killed,
// so no test waits for good.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace krbtest {

struct ProgramEnd {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string output;
};

// Each change names a variable and its value, or nullptr to remove it; later changes win.
using EnvChanges = std::vector<std::pair<std::string, const char*>>;

inline ProgramEnd RunToEnd(const std::string& exe, const std::vector<std::string>& args,
                           const EnvChanges& env, const std::string& folder = "",
                           std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    for (const auto& [name, value] : env) {
        std::erase_if(vars, [&](const std::string& v) { return v.starts_with(name + "="); });
        if (value != nullptr) vars.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    ProgramEnd end;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {-1, "spawn failed"};
    }
    // Read until the child's end closes the pipe, or the bound passes.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            end.output += "\n(killed: still running after " + std::to_string(bound.count()) + " s)";
            break;
        }
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        end.output.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

}  // namespace krbtest
