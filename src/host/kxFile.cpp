#include "host/kxFile.h"

#include "host/FolderTests.h"

#include "host/Faults.h"
#include "host/Format.h"
#include "host/Path.h"
#include "host/TempNames.h"
#include "host/Utf.h"
#include "host/platform.h"
#include "tessaly/util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly {

const WideChar* const PATHSEP = TY_WIDE("\\");

using host::Faults;
using host::FileOp;

using path::isSeparator;

// The next position of byte in data[from, n), kept in pos with end the end of what was searched
// (pos == end: none found there), so that no byte is searched twice.
static size_t nextByte(const char* data, size_t n, size_t from, char byte, size_t& pos,
                       size_t& end) {
    if (pos < from)
        pos = end = from; // passed: nothing known from here on
    if (pos == end && end < n) {
        const void* found = std::memchr(data + end, byte, n - end);
        pos = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
        end = n;
    }
    return pos;
}

// The kept position after the first shift bytes were dropped.
static void shiftKept(size_t shift, size_t& pos, size_t& end) {
    if (pos < shift) {
        pos = end = 0;
    } else {
        pos -= shift;
        end -= shift;
    }
}

kxFile::kxFile()
    : m_file(nullptr), m_mode(0), m_failed(false), m_reading(false), m_in(-1), m_inSize(0),
      m_inRead(0), m_start(false), m_eof(false), m_utf16(false), m_little(false), m_pos(0),
      m_pieceEnd(0), m_lf(0), m_lfEnd(0), m_cr(0), m_crEnd(0), m_pendingPos(0) {}

kxFile::~kxFile() {
    // A replacement still open here was left by an exception half written: it is dropped, never
    // put in place of the file.
    try {
        if (m_file && m_mode == ModeReplace) {
            std::fclose(m_file);
            m_file = nullptr;
            platform::removeFile(m_tempPath);
        }
        Close();
    } catch (...) {
        // Nothing may leave a destructor; the temporary file is all that can stay behind.
    }
}

namespace {
const size_t ChunkSize = 65536; // bytes read from the file at a time
const size_t MaxPiece = 65536;  // bytes of a line without line end handed over at once
} // namespace

void kxFile::Window::resize(size_t size) {
    if (size > m_capacity) {
        const size_t capacity = std::max(size, m_capacity * 2);
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (m_size)
            std::memcpy(bytes.get(), m_bytes.get(), m_size);
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }
    m_size = size;
}

void kxFile::Window::erase(size_t pos, size_t count) {
    count = std::min(count, m_size - pos);
    std::memmove(m_bytes.get() + pos, m_bytes.get() + pos + count, m_size - pos - count);
    m_size -= count;
}

void kxFile::Window::append(const char* bytes, size_t count) {
    const size_t at = m_size;
    resize(m_size + count);
    if (count)
        std::memcpy(m_bytes.get() + at, bytes, count);
}

void kxFile::Window::release() {
    m_bytes.reset();
    m_size = m_capacity = 0;
}

// Reads the next chunk of the file into the window, as UTF-8: a UTF-8 byte-order mark is
// skipped and UTF-16 with a byte-order mark is converted. What was consumed is dropped first,
// so the window never holds more than a piece and a chunk.
void kxFile::fill() {
    if (m_eof)
        return;
    if (m_pos > 0) {
        m_data.erase(0, m_pos);
        m_pieceEnd = m_pieceEnd > m_pos ? m_pieceEnd - m_pos : 0;
        shiftKept(m_pos, m_lf, m_lfEnd);
        shiftKept(m_pos, m_cr, m_crEnd);
        m_pos = 0;
    }
    // UTF-8 text, nearly every file, is read straight into the window and used as it is.
    // A file smaller than a chunk, as the open saw it, is asked for one byte more than it holds:
    // the window is no larger than it needs, and the short read tells the end.
    const long long left = m_inSize - m_inRead;
    const size_t chunk = m_inSize > 0 && left >= 0 && left < static_cast<long long>(ChunkSize)
                             ? static_cast<size_t>(left) + 1
                             : ChunkSize;
    const size_t old = m_data.size();
    m_data.resize(old + chunk);
    char* const into = m_data.data() + old;
    size_t n = 0;
    while (n < chunk && !m_eof) {
        const size_t asked = chunk - n;
        const long got = platform::readDescriptor(m_in, into + n, asked);
        if (got <= 0) {
            m_failed = got < 0;
            m_eof = true;
            break;
        }
        n += static_cast<size_t>(got);
        m_inRead += got;
        // Less than asked, and all the open saw: the end, without a read spent on being told so.
        // A file that grows while it is read is read on as long as reads fill the window.
        m_eof = static_cast<size_t>(got) < asked && m_inSize > 0 && m_inRead >= m_inSize;
    }
    m_data.resize(old + n);
    size_t skip = 0; // a byte-order mark
    if (m_start) {
        m_start = false;
        const unsigned char* b = reinterpret_cast<const unsigned char*>(m_data.data() + old);
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            m_data.erase(old, 3);
            return;
        }
        if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
            m_utf16 = true;
            m_little = b[0] == 0xFF;
            skip = 2;
        }
    }
    if (!m_utf16)
        return;
    std::string raw = m_carry;
    raw.append(m_data.data() + old + skip, m_data.size() - old - skip);
    m_data.resize(old);
    m_carry.clear();
    std::basic_string<WideChar> units;
    units.reserve(raw.size() / 2);
    size_t i = 0;
    for (; i + 1 < raw.size(); i += 2) {
        unsigned a = static_cast<unsigned char>(raw[i]);
        unsigned b = static_cast<unsigned char>(raw[i + 1]);
        units.push_back(static_cast<WideChar>(m_little ? (a | (b << 8)) : ((a << 8) | b)));
    }
    // A half unit, or a high surrogate whose partner is in the next chunk, waits for it.
    if (!m_eof) {
        m_carry = raw.substr(i);
        if (!units.empty() && static_cast<uint16_t>(units.back()) >= 0xD800 &&
            static_cast<uint16_t>(units.back()) <= 0xDBFF) {
            units.pop_back();
            m_carry.insert(0, raw.substr(i - 2, 2));
        }
    }
    std::string encoded;
    utf::encodeUtf8(units.data(), units.size(), encoded);
    m_data.append(encoded.data(), encoded.size());
}

// Keeps the window from running dry while the file has more.
void kxFile::topUp() {
    while (m_reading && m_pos >= m_data.size() && !m_eof)
        fill();
}

bool kxFile::OpenRead(const BaseString& path, platform::FolderTests& folder) {
    Close();
    m_mode = ModeRead;
    m_failed = false;
    if (Faults::shouldFail(FileOp::OpenRead, path))
        return false;
    return startReading(folder.openRegularPath(path, m_inSize));
}

bool kxFile::startReading(int descriptor) {
    m_in = descriptor;
    if (m_in < 0)
        return false;
    m_inRead = 0;
    m_reading = true;
    m_start = true;
    m_eof = false;
    m_utf16 = false;
    m_little = false;
    m_data.clear();
    m_carry.clear();
    m_pos = 0;
    m_pieceEnd = 0;
    m_lf = m_lfEnd = m_cr = m_crEnd = 0;
    m_pending.clear();
    m_pendingPos = 0;
    topUp();
    if (m_failed) {
        Close();
        return false;
    }
    return true;
}

bool kxFile::Open(const WideChar* path, int mode, int /*encoding*/, bool /*flag*/) {
    Close();
    if (mode != ModeRead) // only writes name their file again (faults, the replacing rename)
        m_path = path;
    m_mode = mode;
    m_failed = false;
    switch (mode) {
    case ModeRead: {
        if (Faults::shouldFail(FileOp::OpenRead, path))
            return false;
        // Only a regular file is text: a FIFO or a device would block or never end, and the
        // host refuses them without waiting.
        return startReading(platform::openRegularDescriptor(path, m_inSize));
    }
    case ModeWrite:
    case ModeAppend: {
        if (Faults::shouldFail(mode == ModeWrite ? FileOp::OpenWrite : FileOp::OpenAppend, path))
            return false;
        m_file = mode == ModeWrite ? platform::openFile(path, "wb") : platform::openForAppend(path);
        return m_file != nullptr;
    }
    case ModeCreate: {
        if (Faults::shouldFail(FileOp::OpenWrite, path))
            return false;
        m_file = platform::createNewFile(path);
        return m_file != nullptr;
    }
    case ModeReplace: {
        if (Faults::shouldFail(FileOp::OpenWrite, path))
            return false;
        // Written beside the target and renamed over it on Close, so a reader or a crash never
        // sees a half-written file. A target that is a link is replaced where the link points,
        // and the link stays.
        BaseString target;
        if (platform::linkTarget(path, target))
            m_path = target;
        BaseString folder, name;
        kxFileName::ExtractPathname(m_path, folder);
        kxFileName::ExtractFilename(m_path, name);
        for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
            m_tempPath = tempnames::temporaryPath(folder, name.text());
            m_file = platform::createNewFile(m_tempPath);
            if (!m_file && platform::lastErrno() != EEXIST)
                break;
        }
        return m_file != nullptr;
    }
    default:
        return false;
    }
}

bool kxFile::OpenTemporary(const BaseString& folder, const WideChar* name, BaseString& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = tempnames::temporaryPath(folder, name);
        if (Open(path, ModeCreate, EncodingText, true))
            return true;
        if (platform::lastErrno() != EEXIST)
            break;
    }
    path = BaseString(TY_WIDE("")); // no name of someone else's file for the caller to delete
    return false;
}

bool kxFile::AtEOF() const {
    if (!m_reading)
        return true;
    // After ReadLine the window is topped up by the next read, not at once (that would move the
    // line handed out): until then the end is known only when the file was read to its end.
    return m_pendingPos >= m_pending.size() && m_pos >= m_data.size() && m_eof;
}

// The first CR or LF at or after from, or the end of the window. The next LF and the next CR
// are each searched once and kept: a file of LF line ends is searched for a CR once, a file
// without LF line ends for an LF once.
size_t kxFile::findLineEnd(size_t from) {
    const char* data = m_data.data();
    const size_t n = m_data.size();
    size_t lf = nextByte(data, n, from, '\n', m_lf, m_lfEnd);
    size_t cr = nextByte(data, n, from, '\r', m_cr, m_crEnd);
    return std::min(lf, cr);
}

// The next line, or the next piece of a line longer than MaxPiece bytes (cut where a UTF-8
// sequence ends), as [begin, end) of the window.
bool kxFile::nextLine(size_t& begin, size_t& end) {
    if (!m_reading)
        return false;
    // The rest of a piece already found: a long line read in small parts is scanned once.
    if (m_pieceEnd > m_pos) {
        begin = m_pos;
        end = m_pieceEnd;
        return true;
    }
    size_t scanned = 0;
    for (;;) {
        const char* data = m_data.data();
        size_t n = m_data.size();
        size_t i = findLineEnd(m_pos + scanned);
        // A "\r" at the end of the window may be the first half of "\r\n".
        bool open = i < n && data[i] == '\r' && i + 1 == n && !m_eof;
        if (i < n && !open) {
            end = data[i] == '\r' && i + 1 < n && data[i + 1] == '\n' ? i + 2 : i + 1;
            break;
        }
        scanned = i - m_pos;
        if (n - m_pos >= MaxPiece) {
            end = m_pos + utf::completePrefix(data + m_pos, MaxPiece);
            if (end > m_pos + 1 && data[end - 1] == '\r')
                --end;
            break;
        }
        if (m_eof) {
            if (n == m_pos)
                return false;
            end = n;
            break;
        }
        fill();
    }
    begin = m_pos;
    m_pieceEnd = end;
    return true;
}

WideChar* kxFile::ReadString(WideChar* buffer, size_t size, size_t& count) {
    count = 0;
    if (!buffer || size == 0)
        return nullptr;
    buffer[0] = 0;
    if (size == 1)
        return nullptr;
    if (m_pendingPos >= m_pending.size()) {
        size_t begin, end;
        if (!nextLine(begin, end))
            return nullptr;
        // Nearly every line is ASCII and fits: its bytes are its code units, as decoding gives.
        // Any other line is decoded and copied over what was widened.
        const size_t length = end - begin;
        const char* bytes = m_data.data() + begin;
        if (length < size && utf::widenAscii(buffer, bytes, length)) {
            buffer[length] = 0;
            m_pos = end;
            topUp();
            count = length;
            return buffer;
        }
        m_pending.clear();
        m_pendingPos = 0;
        utf::decodeUtf8(m_data.data() + begin, end - begin, m_pending);
        m_pos = end;
        topUp();
    }
    size_t n = std::min(size - 1, m_pending.size() - m_pendingPos);
    std::copy(m_pending.data() + m_pendingPos, m_pending.data() + m_pendingPos + n, buffer);
    buffer[n] = 0;
    m_pendingPos += n;
    count = n;
    return buffer;
}

char* kxFile::ReadString(char* buffer, size_t size, size_t& count) {
    count = 0;
    if (!buffer || size == 0)
        return nullptr;
    buffer[0] = 0;
    size_t begin, end;
    if (size == 1 || !nextLine(begin, end))
        return nullptr;
    size_t n = std::min(size - 1, end - begin);
    std::copy(m_data.data() + begin, m_data.data() + begin + n, buffer);
    buffer[n] = 0;
    m_pos = begin + n; // the rest of a long line comes with the next call
    topUp();
    count = n;
    return buffer;
}

bool kxFile::ReadLine(const char*& text, size_t& length) {
    text = nullptr;
    length = 0;
    if (m_pendingPos < m_pending.size()) {
        // The rest of a line a wide read left: the codec gives back the bytes it came from.
        m_view.clear();
        utf::encodeUtf8(m_pending.data() + m_pendingPos, m_pending.size() - m_pendingPos, m_view);
        m_pending.clear();
        m_pendingPos = 0;
        text = m_view.data();
        length = m_view.size();
        return true;
    }
    size_t begin, end;
    if (!nextLine(begin, end))
        return false;
    text = m_data.data() + begin;
    length = end - begin;
    m_pos = end;
    return true;
}

bool kxFile::ReadLines(const char*& text, size_t& length) {
    if (!ReadLine(text, length))
        return false;
    if (text != m_data.data() + m_pos - length)
        return true; // the rest of a line a wide read left
    const char last = text[length - 1];
    if (last != '\n' && last != '\r')
        return true; // a piece of a long line, or the last line
    // Every LF ends a line, alone or after a CR; a CR at the window's end may not.
    const char* data = m_data.data();
    size_t lf = m_data.size();
    while (lf > m_pos && data[lf - 1] != '\n')
        --lf;
    if (lf > m_pos) {
        length += lf - m_pos;
        m_pos = lf;
    }
    return true;
}

size_t kxFile::LineLength(const char* text, size_t length, const char*& cr) {
    const char* const end = text + length;
    const void* found = std::memchr(text, '\n', length);
    const char* lf = found ? static_cast<const char*>(found) : end;
    if (!cr || cr < text) {
        found = std::memchr(text, '\r', length);
        cr = found ? static_cast<const char*>(found) : end;
    }
    if (cr < lf)
        return static_cast<size_t>((cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1) - text);
    return static_cast<size_t>((lf < end ? lf + 1 : end) - text);
}

const char* kxFile::LineRun::firstCr(const char* from, const char* end) {
    const void* found = std::memchr(from, '\r', static_cast<size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
}

unsigned long long kxFile::LineRun::lfMask(const char* block, const char* end) {
    char tail[Block];
    if (static_cast<size_t>(end - block) < Block) {
        // The run's last bytes, padded with bytes that are no LF.
        std::memset(tail, 0, Block);
        std::memcpy(tail, block, static_cast<size_t>(end - block));
        block = tail;
    }
    unsigned long long mask = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t i = 0; i < Block; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
        mask |= static_cast<unsigned long long>(bits) << i;
    }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: the high bit of each byte that equals LF, gathered into eight bits.
    const uint64_t ones = 0x0101010101010101ull, low7 = 0x7F7F7F7F7F7F7F7Full;
    for (size_t i = 0; i < Block; i += 8) {
        uint64_t word;
        std::memcpy(&word, block + i, 8);
        const uint64_t x = word ^ (ones * '\n');
        const uint64_t zero = ~(((x & low7) + low7) | x | low7);
        mask |= (((zero >> 7) * 0x0102040810204080ull) >> 56) << i;
    }
#else
    for (size_t i = 0; i < Block; ++i)
        if (block[i] == '\n')
            mask |= 1ull << i;
#endif
    return mask;
}

bool kxFile::WriteBytes(const char* bytes, size_t n) {
    if (!m_file || m_failed)
        return false;
    if (Faults::shouldFail(FileOp::Write, m_path)) {
        m_failed = true;
        return false;
    }
    if (n > 0 && std::fwrite(bytes, 1, n, m_file) != n) {
        m_failed = true;
        return false;
    }
    return true;
}

bool kxFile::Flush() {
    if (!m_file || m_failed || m_mode == ModeReplace)
        return m_file != nullptr && !m_failed; // a replacement is flushed on Close
    if (std::fflush(m_file) != 0 || !platform::flushToDisk(m_file))
        m_failed = true;
    return !m_failed;
}

bool kxFile::WriteString(const WideChar* text) {
    if (!text)
        return m_file != nullptr;
    return WriteString(text, util::length(text));
}

bool kxFile::WriteString(const WideChar* text, size_t n) {
    std::string bytes;
    utf::encodeUtf8(text, n, bytes);
    return WriteBytes(bytes.data(), bytes.size());
}

bool kxFile::WriteChar(WideChar c) {
    std::string bytes;
    utf::encodeUtf8(&c, 1, bytes);
    return WriteBytes(bytes.data(), bytes.size());
}

bool kxFile::WriteFormatted(const WideChar* format, ...) {
    if (!m_file)
        return false;
    va_list args;
    va_start(args, format);
    BaseString text = formatV(format, args);
    va_end(args);
    const std::string bytes = text.toUtf8();
    return WriteBytes(bytes.data(), bytes.size());
}

bool kxFile::Close() {
    bool ok = !m_failed;
    if (m_file) {
        if (m_mode == ModeReplace) {
            ok = ok && std::fflush(m_file) == 0 && platform::flushToDisk(m_file);
            ok = std::fclose(m_file) == 0 && ok;
            m_file = nullptr;
            try {
                if (ok && !Faults::shouldFail(FileOp::Rename, m_path))
                    ok = platform::renameReplacing(m_tempPath, m_path);
                else
                    ok = false;
            } catch (...) {
                platform::removeFile(m_tempPath); // out of memory on the way: nothing replaced
                throw;
            }
            if (!ok)
                platform::removeFile(m_tempPath);
        } else {
            ok = std::fclose(m_file) == 0 && ok;
            m_file = nullptr;
        }
    }
    if (m_in >= 0) {
        platform::closeDescriptor(m_in);
        m_in = -1;
    }
    if (m_reading) {
        m_reading = false;
        m_data.release();
        m_carry.clear();
        m_pending.clear();
        m_pending.shrink_to_fit();
        m_pos = 0;
        m_pendingPos = 0;
    }
    m_mode = 0;
    m_failed = false;
    return ok;
}

bool kxFile::CanOpen(const WideChar* path, int mode) {
    if (!path || !*path)
        return false;
    platform::FileStatus status;
    bool exists = platform::wstat(path, status) == 0;
    if (mode == ModeRead)
        return exists && (status.mode & platform::ModeRegular) && platform::waccess(path, 4) == 0;
    if (exists)
        return !(status.mode & platform::ModeFolder) && platform::waccess(path, 2) == 0;
    BaseString folder;
    kxFileName::ExtractPathname(path, folder);
    if (folder.isEmpty())
        return true;
    return platform::wstat(folder, status) == 0 && (status.mode & platform::ModeFolder);
}

bool kxFile::Delete(const WideChar* path) {
    if (!path || Faults::shouldFail(FileOp::Delete, path)) {
        platform::setErrno(13);
        return false;
    }
    return platform::removeFile(path);
}

bool kxFile::MakeDirectory(const WideChar* path) {
    if (!path || !*path)
        return false;
    if (Faults::shouldFail(FileOp::MakeDirectory, path))
        return false;
    BaseString p(path);
    size_t n = p.length();
    // The part that is never created: a drive, or the server and share of a network path.
    path::Root root = path::parseRoot(p.text());
    bool drive =
        root.kind == path::VolumeKind::Drive || root.kind == path::VolumeKind::VerbatimDrive;
    size_t start = root.volumeEnd;
    for (size_t i = start; i <= n; ++i) {
        if (i < n && !isSeparator(p[i]))
            continue;
        if (i == 0 || isSeparator(p[i - 1]) || (drive && i == start))
            continue;
        BaseString prefix = p.substr(0, i);
        platform::FileStatus status;
        if (platform::wstat(prefix, status) == 0) {
            if (!(status.mode & platform::ModeFolder))
                return false;
            continue;
        }
        if (!platform::makeFolder(prefix))
            return false;
    }
    platform::FileStatus status;
    return platform::wstat(path, status) == 0 && (status.mode & platform::ModeFolder);
}

bool kxFile::DoesPathExist(const WideChar* path) {
    return path && *path && platform::waccess(path, 0) == 0;
}

bool kxFile::CopyFileW(const WideChar* from, const WideChar* to, bool fresh) {
    if (!from || !to || Faults::shouldFail(FileOp::Copy, to) ||
        Faults::shouldFail(FileOp::Copy, from)) {
        platform::setErrno(EIO);
        return false;
    }
    return platform::copyFile(from, to, fresh);
}

bool kxFile::Rename(const WideChar* from, const WideChar* to) {
    if (!from || !to || Faults::shouldFail(FileOp::Rename, to))
        return false;
    return platform::renameReplacing(from, to);
}

long kxFile::TouchFile(const WideChar* path) {
    if (!path || Faults::shouldFail(FileOp::Touch, path))
        return 0;
    return platform::touchFile(path) ? 1 : 0;
}

BaseString kxFile::GetAbsolutePath(const WideChar* path) {
    return platform::absolutePath(path);
}

} // namespace tessaly
