// Runs a program of ours as a child process with no display, for the tests
// that check what it says and its exit status before any window opens.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace child {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

struct Result {
    int exitCode = -1;  // 128 + the signal for a child a signal ended
    std::string out, err;
};

// Runs program with args, with no display in its environment (display sets
// DISPLAY when given), standard error into scratch/err. Standard output goes
// to stdoutPath: empty for scratch/out, read back into out; "-" for a closed
// descriptor; otherwise that file or device. A child still running after
// 60 s is ended, and the test fails.
inline Result Run(const std::string& program, const std::vector<std::string>& args, const std::string& scratch,
                  const char* display = nullptr, const std::string& stdoutPath = "") {
    const std::string outPath = scratch + "/out", errPath = scratch + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        if (display) setenv("DISPLAY", display, 1);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        if (stdoutPath == "-") {
            close(STDOUT_FILENO);
        } else {
            const int out = open((stdoutPath.empty() ? outPath : stdoutPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
        }
        alarm(60);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
}

} // namespace child
