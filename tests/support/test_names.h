// Names of the cases of parameterised suites, for people: made of the case's own
// words and numbers, so that a name copied from a log still matches after a rebuild.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace testnames {

// The text with letters and digits kept and every other run turned into one '_'.
inline std::string fromText(const std::string& text) {
    std::string name;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "unnamed" : name;
}

// A number as a name part: "m5" for -5, since '-' has no place in a test name.
inline std::string number(int64_t value) {
    if (value >= 0) return std::to_string(value);
    return "m" + std::to_string(static_cast<uint64_t>(-(value + 1)) + 1);
}

// The generator for parameters that carry their case's words in a `what` member.
struct ByWhat {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return fromText(info.param.what);
    }
};

}  // namespace testnames
