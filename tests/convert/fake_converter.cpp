// A stand-in converter for the conversion tests. It records its arguments
// (one per line) in $FAKE_CONVERTER_ARGS and plays the script in
// $FAKE_CONVERTER_SCRIPT, one command per line:
//   out TEXT     print TEXT, with \n and \r turned into line feed and CR
//   sleep MS     wait
//   exit CODE    end with that exit code
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (const char* argsFile = std::getenv("FAKE_CONVERTER_ARGS")) {
        std::ofstream out(argsFile);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
    }
    const char* script = std::getenv("FAKE_CONVERTER_SCRIPT");
    std::istringstream lines(script ? script : "");
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("out ", 0) == 0) {
            std::string text;
            for (std::size_t i = 4; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == 'r')) {
                    text += line[i + 1] == 'n' ? '\n' : '\r';
                    ++i;
                } else {
                    text += line[i];
                }
            }
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        } else if (line.rfind("sleep ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(line.c_str() + 6)));
        } else if (line.rfind("exit ", 0) == 0) {
            return std::atoi(line.c_str() + 5);
        }
    }
    return 0;
}
