// The pattern sets of the multi-literal benchmarks, chosen for C headers:
// one word, five, and fifty of mixed frequency.
#pragma once

#include <string>
#include <vector>

namespace ac_bench {

inline const std::vector<std::string> kOne = {"unsigned"};

inline const std::vector<std::string> kFive = {"unsigned", "return", "struct", "define", "extern"};

inline const std::vector<std::string> kFifty = {
    "static",   "inline",   "const",     "void",      "char",     "long",     "short",   "double",  "float",
    "typedef",  "enum",     "union",     "sizeof",    "while",    "switch",   "break",   "continue", "goto",
    "default",  "volatile", "register",  "signed",    "bool",     "true",     "false",   "nullptr", "template",
    "typename", "class",    "public",    "private",   "protected", "virtual", "operator", "namespace", "include",
    "ifdef",    "endif",    "pragma",    "NULL",      "size_t",   "uint32_t", "errno",   "buffer",  "length",
    "pthread",  "socket",   "mutex",     "assert",    "__attribute__"};

}  // namespace ac_bench
