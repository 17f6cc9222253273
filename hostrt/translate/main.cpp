// qircu_translate: translates CUDA sources for the host backend.
//
//   qircu_translate IN.cu -o OUT.cpp
//   qircu_translate --compile COMPILER ARGS...
//
// The second form runs COMPILER with ARGS (see compile.hpp).
#include "compile.hpp"
#include "translate_files.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: qircu_translate IN.cu -o OUT.cpp\n"
                 "       qircu_translate --compile COMPILER ARGS...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using qircu_hostrt::translation::translate_file;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "--compile")
        return qircu_hostrt::translation::compile(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (arguments.size() == 3 && arguments[1] == "-o") return translate_file(arguments[0], arguments[2]) ? 0 : 1;
    if (arguments.size() == 3 && arguments[0] == "-o") return translate_file(arguments[2], arguments[1]) ? 0 : 1;
    return usage();
}
