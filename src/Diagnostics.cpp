/*
 * Turns failures into single lines on standard error. reportFileError joins action, role, escaped
 * path and reason, then hands the text to reportError, which adds prefix and line feed. Only the
 * path is escaped on that route; action and role go in as given.
 */
#include "Diagnostics.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace coarsen {

std::string printable(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // char may be signed: a UTF-8 byte such as 0xC3 would then compare below 0x20 and be
        // escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                shown += "\\\\";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\r':
                shown += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    shown += "\\x";
                    // High half first: byte 0x1b gives 1, then b, and shows as \x1b.
                    shown += kHexDigits[byte >> 4];
                    shown += kHexDigits[byte & 0xf];
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

const char* describeError(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

void reportError(std::string_view message) {
    static constexpr std::string_view kPrefix = "coarsen: ";
    char small[512];
    std::string large;
    const std::size_t size = kPrefix.size() + message.size() + 1;
    char* line = small;
    // The prefix takes 9 bytes and the line feed 1, so a message of up to 502 bytes fits the stack
    // buffer.
    if (size > sizeof small) {
        large.resize(size);
        line = large.data();
    }
    kPrefix.copy(line, kPrefix.size());
    message.copy(line + kPrefix.size(), message.size());
    line[size - 1] = '\n';
    std::cerr.write(line, static_cast<std::streamsize>(size));
    std::cerr.flush();
}

void reportFileError(std::string_view action, std::string_view role, std::string_view path, int error) {
    std::string message;
    message.append(action).append(" ").append(role).append(" '").append(printable(path)).append("': ");
    message.append(describeError(error));
    reportError(message);
}

}  // namespace coarsen
