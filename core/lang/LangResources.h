// The language tables compiled into the program (generated from lang/*.txt).
#pragma once

#include <cstddef>

struct LangResource {
    const char* name; // the language, e.g. "English"
    const char* text;
    std::size_t size;
};

extern const LangResource kLangResources[];
extern const std::size_t kLangResourceCount;
