/*
 * Builds the program's error lines and makes text from outside fit to show in them.
 * reportFileError escapes the path through printable, adds the system's description of the error
 * and passes the message to reportError, which writes it to standard error as one line.
 */
#include "Diagnostics.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace coarsen {

// Writes no terminating null and returns the length used. Bytes from 0x80 up pass unchanged, so
// UTF-8 text stays readable.
std::size_t printableInto(std::string_view text, char* out, std::size_t capacity) noexcept {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::size_t size = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Starts as a backslash and the character itself, which is already right for a backslash;
        // the other cases overwrite what differs.
        char escaped[4] = {'\\', c, '\0', '\0'};
        std::size_t length = 2;
        switch (c) {
            case '\\':
                break;
            case '\n':
                escaped[1] = 'n';
                break;
            case '\t':
                escaped[1] = 't';
                break;
            case '\r':
                escaped[1] = 'r';
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    // Byte 0x1b gives the digits 1 and b, hence \x1b.
                    escaped[1] = 'x';
                    escaped[2] = kHexDigits[byte >> 4];
                    escaped[3] = kHexDigits[byte & 0xf];
                    length = 4;
                } else {
                    escaped[0] = c;
                    length = 1;
                }
        }
        // An escape is never cut in half: with capacity 3, "a", tab, "b" yields a\t and stops. As
        // size never passes capacity, the subtraction cannot wrap.
        if (capacity - size < length) {
            break;
        }
        for (std::size_t i = 0; i < length; ++i) {
            out[size++] = escaped[i];
        }
    }
    return size;
}

std::string printable(std::string_view text) {
    // At most four bytes for each: \xHH.
    std::string shown(4 * text.size(), '\0');
    shown.resize(printableInto(text, shown.data(), shown.size()));
    return shown;
}

const char* describeError(int error) {
    // An error of 0 would read as success, so it is shown as an I/O error.
    return std::strerror(error != 0 ? error : EIO);
}

void reportError(std::string_view message) {
    static constexpr std::string_view kPrefix = "coarsen: ";
    char small[512];
    std::string large;
    const std::size_t size = kPrefix.size() + message.size() + 1;
    char* line = small;
    // The prefix and line feed take 10 bytes, so messages up to 502 bytes need no allocation.
    if (size > sizeof small) {
        large.resize(size);
        line = large.data();
    }
    kPrefix.copy(line, kPrefix.size());
    message.copy(line + kPrefix.size(), message.size());
    line[size - 1] = '\n';
    // The line goes out in one write rather than in parts, which other output could split.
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
