// Fuzz target: the option parser (and the module's argument pass) fed an arbitrary argument
// vector: the input split at NUL bytes. Every error of the parser exits, so each input runs in
// a child process; the parent aborts when the child ends in any way the parser does not.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "segscope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1, "segscope");
    parts.emplace_back();
    for (size_t i = 0; i < size && parts.size() < 64; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back().push_back(char(data[i]));
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The parser ends with exit(): leave with that status at once, before the exit
        // handlers of the fuzzer, which would take any exit for a finding.
        on_exit([](int status, void*) { _exit(status); }, nullptr);
        freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (auto& p : parts)
            argv.push_back(p.data());
        argv.push_back(nullptr);
        int argc = int(parts.size());
        InitModules(argc, argv.data());
        ParseArgs(argc, argv.data());
        if (argc < 1 || filenames == nullptr || filenames[0] == nullptr)
            abort();
        _exit(77);  // returned with a file name
    }
    if (pid < 0)
        abort();
    // The fuzzer's timer interrupts the wait now and then: wait again, so that every child
    // is reaped (an interrupted wait left it a zombie).
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            abort();
    }
    if (!WIFEXITED(st))
        abort();
    int code = WEXITSTATUS(st);
    if (code != 0 && code != 254 && code != 77)
        abort();
    return 0;
}
