#pragma once

// The failures the library reports. Every message is in the tool's own words,
// without the program's name: "cannot read graph file 'g.tsv': Input/output
// error", "out of memory while contracting".

#include <functional>
#include <stdexcept>
#include <string>

namespace coarsen {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input cannot be taken as given: an id beyond int, arrays of different
// lengths, more vertices or neighbours than the store can number.
class InputError : public Error {
public:
    using Error::Error;
};

// A file could not be opened or read whole.
class FileError : public Error {
public:
    FileError(const std::string& message, int errorNumber) : Error(message), m_errorNumber(errorNumber) {}
    // errno of the failed call, 0 where none applies.
    int errorNumber() const noexcept { return m_errorNumber; }

private:
    int m_errorNumber;
};

// Memory ran out; the message names the step.
class OutOfMemoryError : public Error {
public:
    using Error::Error;
};

// Receives each warning (a line lacking a weight, weights that came out
// infinite), one line of text without a line end. An empty sink drops them.
using WarningSink = std::function<void(const std::string& warning)>;

}  // namespace coarsen
