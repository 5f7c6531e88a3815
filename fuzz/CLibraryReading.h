#pragma once

// How the C library reads a field, for checking the edge-line conversions
// against it (the fuzz target and the unit tests).

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "EdgeLine.h"

// strtol's reading of an id field: no digits, out of int's range, or fine.
inline coarsen::IdStatus idStatusByCLibrary(const std::string& field) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(field.c_str(), &end, 10);
    if (end == field.c_str()) {
        return coarsen::IdStatus::noNumber;
    }
    return errno == ERANGE || value < INT_MIN || value > INT_MAX ? coarsen::IdStatus::outOfRange
                                                                 : coarsen::IdStatus::ok;
}

// Whether strtod finds a number at the start of a weight field.
inline bool weightIsNumberByCLibrary(const std::string& field) {
    char* end = nullptr;
    std::strtod(field.c_str(), &end);
    return end != field.c_str();
}
