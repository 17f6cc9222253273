#include "kernel_compiler_options.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <regex>

namespace qircu_hostrt::translation {
namespace {

// What `cxx --version` prints, or empty where it does not run.
std::string version_text(const std::string& cxx) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return {};
    }
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execlp(cxx.c_str(), cxx.c_str(), "--version", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return text;
}

}  // namespace

std::vector<std::string> kernel_compiler_options(const std::string& cxx, const std::string& plugin) {
    std::smatch found;
    const std::string text = version_text(cxx);
    if (!std::regex_search(text, found, std::regex("clang version ([0-9]+)\\."))) return {};
    std::vector<std::string> options{"-ffp-contract=off"};
    if (plugin.empty() || !std::filesystem::exists(plugin)) return options;
    if (found[1] == "19") {
        options.insert(options.end(), {"-fpass-plugin=" + plugin, "-DQIRCU_KERNEL_COMPILER"});
    } else {
        std::cerr << "qircu_translate: the kernel compiler is built for LLVM 19 and " << cxx << " is clang "
                  << found[1] << ": kernels run on the fiber path\n";
    }
    return options;
}

}  // namespace qircu_hostrt::translation
