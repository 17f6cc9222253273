// qircu_translate: translates CUDA sources for the host backend.
//
//   qircu_translate IN.cu -o OUT.cpp [-MF DEPFILE]
//   qircu_translate --compile [--check | --check=address | --check=race] COMPILER ARGS...
//
// The first form writes the files that IN.cu includes from its own tree
// beside OUT.cpp (see translate_files.hpp), and the files it read to DEPFILE;
// the second runs COMPILER with ARGS (see compile.hpp).
#include "compile.hpp"
#include "translate_files.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: qircu_translate IN.cu -o OUT.cpp [-MF DEPFILE]\n"
                 "       qircu_translate --compile [--check | --check=address | --check=race] COMPILER ARGS...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "--compile")
        return qircu_hostrt::translation::compile(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    std::string in;
    std::string out;
    std::string depfile;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-o" && i + 1 < arguments.size())
            out = arguments[++i];
        else if (arguments[i] == "-MF" && i + 1 < arguments.size())
            depfile = arguments[++i];
        else if (in.empty() && !arguments[i].empty() && arguments[i][0] != '-')
            in = arguments[i];
        else
            return usage();
    }
    if (in.empty() || out.empty()) return usage();
    return qircu_hostrt::translation::translate_file(in, out, depfile) ? 0 : 1;
}
