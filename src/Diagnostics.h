#pragma once

// Diagnostics: one line each on standard error, in the form
// "coarsen: what failed 'PATH': reason".

#include <cstddef>
#include <string>
#include <string_view>

namespace coarsen {

// Text from a path or an input file as it may appear inside a diagnostic: a
// control byte becomes \n, \t, \r or \xHH and a backslash \\, so that every
// diagnostic stays one line. Other bytes, UTF-8 included, are kept.
std::string printable(std::string_view text);

// printable(text) into out, as much as capacity holds (an escape that would
// not fit whole is left out); the bytes written. Allocates nothing.
std::size_t printableInto(std::string_view text, char* out, std::size_t capacity) noexcept;

// The reason for an errno value; 0 reads as EIO, for streams that failed
// without saying why.
const char* describeError(int error);

// Writes "coarsen: " message and a line feed to standard error in one write.
// Paths and input text in message must already be printable(). Short
// messages need no allocation, so that out-of-memory reports still get out.
void reportError(std::string_view message);

// Reports "coarsen: ACTION ROLE 'PATH': REASON", e.g. action "cannot open",
// role "graph file".
void reportFileError(std::string_view action, std::string_view role, std::string_view path, int error);

}  // namespace coarsen
