// Runs a libFuzzer target without libFuzzer (for compilers without it): the
// seed inputs named on the command line, then many random mutations of them,
// each must return without crashing or hanging.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        seeds.push_back(s.str());
    }
    if (seeds.empty()) seeds.push_back("220 Ready\r\n");
    std::mt19937 rng(12345);
    const char interesting[] = {'\r', '\n', ' ', '-', ',',  '(',    ')',   '|',
                                ':',  '"',  '0', '9', '\0', '\xff', '\xc3'};
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[round % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
            switch (rng() % 4) {
                case 0:
                    input.insert(input.begin() + static_cast<long>(at),
                                 interesting[rng() % sizeof interesting]);
                    break;
                case 1:
                    if (at < input.size()) input.erase(at, 1 + rng() % 4);
                    break;
                case 2:
                    if (at < input.size()) input[at] = static_cast<char>(rng());
                    break;
                case 3:
                    input.insert(at, input.substr(0, rng() % 64));
                    break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::puts("ok");
    return 0;
}
