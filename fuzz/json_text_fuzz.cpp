// libFuzzer target: the host's JSON writer must write exactly the library's
// dump, in both modes, for any text and any value. The input is used twice:
// whole, as one text (any bytes at all, the case that matters most), and read
// as a small recipe for a value tree whose texts are raw input bytes.
//
//   cmake --build <build> --target json_text_fuzz && <build>/json_text_fuzz -max_total_time=60
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/json_text.hpp"

namespace {

class Recipe {
public:
    Recipe(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    vt::Json value(int depth) {
        switch (depth > 6 ? byte() % 7 : byte() % 10) {
            case 0:
                return nullptr;
            case 1:
                return (byte() & 1) != 0;
            case 2:
                return static_cast<std::int64_t>(word());
            case 3:
                return word();
            case 4: {
                double d;
                const std::uint64_t w = word();
                std::memcpy(&d, &w, sizeof d);
                return d;  // NaN and infinities included
            }
            case 5:
            case 6:
                return text();
            case 7: {
                const std::string bytes = text();
                return vt::Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            }
            case 8: {
                vt::Json a = vt::Json::array();
                for (int n = byte() % 5; n > 0 && p_ < end_; --n) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                vt::Json o = vt::Json::object();
                for (int n = byte() % 5; n > 0 && p_ < end_; --n) {
                    std::string key = text();
                    o[key] = value(depth + 1);
                }
                return o;
            }
        }
    }

private:
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint64_t word() {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = (w << 8) | byte();
        return w;
    }
    std::string text() {
        const std::size_t n = std::min<std::size_t>(byte() % 48, static_cast<std::size_t>(end_ - p_));
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

void expectSame(const vt::Json& v) {
    for (bool ascii : {false, true}) {
        const std::string want = v.dump(-1, ' ', ascii, vt::Json::error_handler_t::replace);
        const std::string got = vt::jsonText(v, ascii);
        if (got != want) {
            std::fprintf(stderr, "mismatch (%s)\nwant: %s\ngot:  %s\n", ascii ? "ASCII only" : "UTF-8",
                         want.c_str(), got.c_str());
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    expectSame(vt::Json(std::string(reinterpret_cast<const char*>(data), size)));
    Recipe recipe(data, size);
    expectSame(recipe.value(0));
    return 0;
}
