/*
 * Sends what a stream writes to a file descriptor, either through a buffer of fixed size or, with
 * size 0, at once. Every path ends in writeAll, which keeps the first error in m_error; from then
 * on nothing more is written and each call reports failure. Buffered bytes go out when room runs
 * short or on a sync, so the owner must flush before destroying the buffer.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "OutputFiles.h"
#include "Progress.h"

namespace coarsen {

DescriptorStreamBuf::DescriptorStreamBuf(int fd, std::size_t bufferSize)
    : m_fd(fd), m_bufferSize(bufferSize) {
    // Without a buffer the put area stays null, which sends single characters to overflow.
    if (bufferSize > 0) {
        m_buffer = std::make_unique<char[]>(bufferSize);
        setp(m_buffer.get(), m_buffer.get() + bufferSize);
    }
}

// What the buffer still holds is dropped: a stream abandoned after a failure
// must not write behind its owner's back.
DescriptorStreamBuf::~DescriptorStreamBuf() = default;

// Short writes are continued: if 4 of 10 bytes go out, the next call starts at data + 4 with 6
// left. An interrupted call is simply repeated.
bool DescriptorStreamBuf::writeAll(const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size && m_error == 0) {
        const ssize_t n = ::write(m_fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // A return of 0 sets no errno, so an error is supplied; otherwise the loop would never
            // end.
            m_error = EIO;
        } else if (errno != EINTR) {
            m_error = errno;
        }
    }
    if (m_progress != nullptr) {
        // Counts line feeds in the written part only, so after a failure the progress covers just
        // what went out.
        m_lines += std::count(data, data + written, '\n');
        m_progress->tick(m_lines, 0);
    }
    return m_error == 0;
}

bool DescriptorStreamBuf::flushBuffer() {
    if (m_buffer == nullptr) {
        return m_error == 0;
    }
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    // Resetting the put area moves pointers only, so the bytes are still there for writeAll. After
    // a failed write they are not offered again.
    setp(m_buffer.get(), m_buffer.get() + m_bufferSize);
    return (size == 0 || writeAll(m_buffer.get(), size)) && m_error == 0;
}

std::streamsize DescriptorStreamBuf::xsputn(const char* data, std::streamsize size) {
    if (m_error != 0 || size <= 0) {
        return 0;
    }
    const auto length = static_cast<std::size_t>(size);
    if (m_buffer == nullptr) {
        // One write() a line; a piece without a line feed goes out as it is.
        const char* const end = data + length;
        // "ab\ncd" becomes two writes, "ab\n" and "cd".
        for (const char* piece = data; piece < end;) {
            const auto* const feed =
                static_cast<const char*>(std::memchr(piece, '\n', static_cast<std::size_t>(end - piece)));
            const char* const stop = feed != nullptr ? feed + 1 : end;
            if (!writeAll(piece, static_cast<std::size_t>(stop - piece))) {
                return piece - data;
            }
            piece = stop;
        }
        return size;
    }
    // With a buffer of 8 holding 5, a piece of 3 is copied; one of 4 first flushes the 5 and then
    // fits.
    if (length <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, length);
        pbump(static_cast<int>(length));
        return size;
    }
    if (!flushBuffer()) {
        return 0;
    }
    // A piece that would fill the whole buffer skips it; the flush above has kept the bytes in
    // order.
    if (length >= m_bufferSize) {
        return writeAll(data, length) ? size : 0;
    }
    std::memcpy(pptr(), data, length);
    pbump(static_cast<int>(length));
    return size;
}

DescriptorStreamBuf::int_type DescriptorStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // Called with eof there is no character to store, only a flush; not_eof gives a success
        // value that differs from eof.
        return flushBuffer() ? traits_type::not_eof(c) : traits_type::eof();
    }
    const char byte = traits_type::to_char_type(c);
    if (m_buffer == nullptr) {
        return writeAll(&byte, 1) ? c : traits_type::eof();
    }
    if (!flushBuffer()) {
        return traits_type::eof();
    }
    *pptr() = byte;
    pbump(1);
    return c;
}

int DescriptorStreamBuf::sync() {
    return flushBuffer() ? 0 : -1;
}

}  // namespace coarsen
