/*
 * Builds a zip archive on the calling thread while worker threads deflate its contents.
 * ArchiveWriter::run drives it: readPiece cuts the entries into pieces, PiecePool compresses them
 * in whatever order its threads get to them, and writePiece takes them from a queue in reading
 * order. A local header goes out before its CRC and sizes are known and is patched after the
 * entry's last piece. The Records kept along the way then supply the central directory. A failure
 * in a worker travels back inside its Piece and is rethrown by run.
 */
#include "common/ZipWriter.h"

#include "common/Parallel.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
constexpr std::size_t pieceSize = 1 << 20;
// Deflate refers back at most 32 KiB, so a longer dictionary would bring nothing.
constexpr std::size_t dictionarySize = 32768;
constexpr std::size_t outputBufferSize = 1 << 20;
// All ones in a 32-bit or 16-bit field sends readers to the zip64 value, so a real value equal to
// the maximum counts as too large as well.
constexpr std::uint32_t maxField32 = 0xFFFFFFFFu;
constexpr std::uint16_t maxField16 = 0xFFFFu;
// Unix, zip 3.0: readers then take the external attributes as Unix permissions.
constexpr std::uint16_t versionMadeBy = (3 << 8) | 30;
constexpr std::uint16_t versionDeflate = 20;
constexpr std::uint16_t versionZip64 = 45;
constexpr std::uint16_t methodDeflate = 8;
constexpr std::uint16_t flagUtf8Name = 1 << 11;
// A regular file with permissions 0644, placed in the upper half of the external attributes, where
// Unix modes go.
constexpr std::uint32_t regularFileAttributes = 0100644u << 16;

[[noreturn]] void failSystem(const std::filesystem::path& file, const char* what)
{
    // Call this straight after the failed system call. errno is copied first because formatting
    // the message could change it.
    const int error = errno;
    throw ZipWriteError(fmt::format("Could not {} the archive {}: {}", what, file.string(), std::strerror(error)),
                        std::error_code(error, std::generic_category()));
}

class FileDescriptorReader
{
public:
    explicit FileDescriptorReader(const std::filesystem::path& path)
        : file(path), fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd.get() < 0)
            throw std::runtime_error(fmt::format("Could not open {}: {}", path.string(), std::strerror(errno)));
    }

    // Returns as soon as the system delivers something, which may be less than capacity, and 0 at
    // the end of the file. A read interrupted by a signal is tried again.
    std::size_t read(char* destination, std::size_t capacity)
    {
        for (;;)
        {
            const auto count = ::read(fd.get(), destination, capacity);
            if (count >= 0)
                return static_cast<std::size_t>(count);
            if (errno != EINTR)
                throw std::runtime_error(fmt::format("Could not read {}: {}", file.string(), std::strerror(errno)));
        }
    }

private:
    std::filesystem::path file;
    kovani::platform::FileDescriptor fd;
};

// MS-DOS date and time in local time, two-second steps, limited to the years the
// format can hold.
std::pair<std::uint16_t, std::uint16_t> dosDateTime(std::int64_t milliseconds)
{
    // Rounds down for times before 1970 too: -1 ms becomes (-1 - 999) / 1000 = -1 second, where
    // plain division would give 0.
    const auto seconds =
        static_cast<std::time_t>(milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000);
    std::tm local{};
    // Times before 1980, or ones that cannot be converted, become midnight on 1 January 1980, the
    // earliest date the format has.
    if (::localtime_r(&seconds, &local) == nullptr || local.tm_year < 80)
        return {(1 << 5) | 1, 0};
    // tm_year counts from 1900, so 207 is 2107, the last year that fits in seven bits from 1980.
    // Later times become 31 December 2107, 23:59:58.
    if (local.tm_year > 207)
        return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
    // The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0. 15 March 2024
    // is 44 * 512 + 3 * 32 + 15 = 22639.
    const auto date = ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
    // A leap second gives tm_sec 60, which would be stored as 30 and is past the field's highest
    // value of 29.
    const auto time = (local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2);
    return {static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time)};
}

// Assembles zip records with the low byte first, whatever the machine's byte order:
// u32(0x04034b50) appends 50 4B 03 04. The calls return the object so that fields can be chained
// in file order.
class Bytes
{
public:
    Bytes& u16(std::uint32_t value)
    {
        data.push_back(static_cast<char>(value & 0xFF));
        data.push_back(static_cast<char>((value >> 8) & 0xFF));
        return *this;
    }
    Bytes& u32(std::uint32_t value) { return u16(value & 0xFFFF).u16(value >> 16); }
    Bytes& u64(std::uint64_t value)
    {
        return u32(static_cast<std::uint32_t>(value)).u32(static_cast<std::uint32_t>(value >> 32));
    }
    Bytes& text(const std::string& value)
    {
        data.append(value);
        return *this;
    }
    std::string data;
};

// The archive file, written through one buffer; a header still in the buffer is
// patched there, an older one in the file.
class ArchiveOutput
{
public:
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, so the link's target
    // is not truncated.
    explicit ArchiveOutput(const std::filesystem::path& path)
        : file(path), fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666))
    {
        if (fd.get() < 0)
            failSystem(file, "create");
        buffer.reserve(outputBufferSize);
    }

    std::uint64_t position() const { return flushed + buffer.size(); }

    void write(const char* data, std::size_t size)
    {
        // The buffer is emptied before a block that does not fit, which keeps the bytes in order.
        // A block of the buffer's size or more then skips the buffer. No block is ever split
        // between buffer and file, and patch relies on that.
        if (buffer.size() + size > outputBufferSize)
        {
            flush();
            if (size >= outputBufferSize)
            {
                writeAll(data, size);
                return;
            }
        }
        buffer.insert(buffer.end(), data, data + size);
    }
    void write(const std::string& data) { write(data.data(), data.size()); }

    // Overwrites bytes that were written earlier, so offset plus the data's size must not pass
    // position(). The header lies wholly in the buffer or wholly in the file, so one comparison
    // decides where to patch.
    void patch(std::uint64_t offset, const std::string& data)
    {
        if (offset >= flushed)
        {
            std::memcpy(buffer.data() + (offset - flushed), data.data(), data.size());
            return;
        }
        flush();
        // pwrite does not move the file position, so later writes still go on at the end of the
        // archive.
        if (::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(data.size()))
            failSystem(file, "write");
    }

    void finish()
    {
        flush();
        // The caller renames the archive into place: it must be on the disk first.
        if (::fsync(fd.get()) != 0 || !fd.close())
            failSystem(file, "write");
    }

private:
    void flush()
    {
        writeAll(buffer.data(), buffer.size());
        buffer.clear();
    }
    void writeAll(const char* data, std::size_t size)
    {
        // The system may accept only part of a block. The loop goes on with the rest and counts
        // each accepted part in flushed, which position() builds on.
        while (size > 0)
        {
            const auto count = ::write(fd.get(), data, size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                failSystem(file, "write");
            data += count;
            size -= static_cast<std::size_t>(count);
            flushed += static_cast<std::uint64_t>(count);
        }
    }

    std::filesystem::path file;
    kovani::platform::FileDescriptor fd;
    std::uint64_t flushed = 0;
    std::vector<char> buffer;
};

// One piece of an entry: the tail of the piece before it (the dictionary) followed by
// its own bytes, and once compressed, its deflate blocks.
struct Piece
{
    int level = 9;
    bool first = false;
    bool last = false;
    // 0 for an entry's first piece, as readPiece clears the tail when an entry starts.
    std::size_t dictionaryLength = 0;
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    std::size_t length = 0; // the piece's own bytes, after the dictionary
    uLong crc = 0;
    // Set under the pool's mutex when the worker is through. Until then output, crc and error
    // belong to the worker, so read them only after waitFor.
    bool done = false;
    std::exception_ptr error;
};

// Holds one zlib stream and uses it again from piece to piece, so its memory is allocated anew
// only when the level changes. A level of -1 means no stream is set up. Each worker has its own,
// and so the stream needs no lock.
class Deflater
{
public:
    ~Deflater()
    {
        if (level >= 0)
            deflateEnd(&stream);
    }

    void compress(Piece& piece)
    {
        prepare(piece.level);
        // The dictionary has to be set on a freshly reset stream, before any input. Matches can
        // then reach into the preceding piece, whose bytes a reader has already unpacked by the
        // time it gets here.
        if (piece.dictionaryLength > 0 &&
            deflateSetDictionary(&stream, piece.input.data(), static_cast<uInt>(piece.dictionaryLength)) != Z_OK)
            throw ZipWriteError("Could not prepare the compression of an archive entry");

        const auto length = piece.length;
        // Covers only the piece's own bytes, not the dictionary, which the piece before it has
        // already counted. writePiece joins these values.
        piece.crc = crc32(0L, piece.input.data() + piece.dictionaryLength, static_cast<uInt>(length));
        // deflateBound is meant for a single Z_FINISH pass, so a sync flush can need more. The
        // loop below doubles the buffer when it runs full.
        piece.output.resize(deflateBound(&stream, static_cast<uLong>(length)) + 64);
        stream.next_in = piece.input.data() + piece.dictionaryLength;
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = piece.output.data();
        stream.avail_out = static_cast<uInt>(piece.output.size());
        // Every piece but the last ends on a byte boundary without a final block, so the
        // pieces of an entry join into one deflate stream.
        const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;)
        {
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR)
                throw ZipWriteError("Could not compress an archive entry");
            // A sync flush is complete only when the input is used up and output space is left
            // over; a full buffer can mean that bytes are still waiting inside zlib. The last
            // piece ends on Z_STREAM_END alone.
            if (result == Z_STREAM_END || (!piece.last && stream.avail_in == 0 && stream.avail_out > 0))
                break;
            if (stream.avail_out == 0)
            {
                const auto used = piece.output.size();
                piece.output.resize(used * 2);
                // The resize may have moved the buffer, so the write position is worked out again
                // from the bytes already used.
                stream.next_out = piece.output.data() + used;
                stream.avail_out = static_cast<uInt>(piece.output.size() - used);
            }
        }
        piece.output.resize(piece.output.size() - stream.avail_out);
        // clear() would keep the capacity. The swap frees over 1 MiB while the finished piece
        // waits for its turn to be written.
        std::vector<unsigned char>().swap(piece.input);
    }

private:
    void prepare(int wanted)
    {
        if (wanted == level)
        {
            // A reset keeps the level and the allocated memory but forgets the previous piece's
            // data and dictionary.
            deflateReset(&stream);
            return;
        }
        if (level >= 0)
            deflateEnd(&stream);
        // Stays -1 if deflateInit2 fails, so the destructor does not end a stream that was never
        // set up.
        level = -1;
        stream = z_stream{};
        // Negative window bits give raw deflate data without zlib's own header and checksum, as
        // zip entries need.
        if (deflateInit2(&stream, wanted, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ZipWriteError("Could not start compressing an archive entry");
        level = wanted;
    }

    z_stream stream{};
    int level = -1;
};

// The compressing threads and the pieces waiting for them.
class PiecePool
{
public:
    explicit PiecePool(int threads)
    {
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
    }
    // Does not drain the queue: pieces still waiting are dropped, while one being compressed is
    // finished before its thread joins. run can therefore be left by an exception without working
    // through the backlog.
    ~PiecePool()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        available.notify_all();
        for (auto& worker : workers)
            worker.join();
    }
    PiecePool(const PiecePool&) = delete;
    PiecePool& operator=(const PiecePool&) = delete;

    void submit(const std::shared_ptr<Piece>& piece)
    {
        {
            std::lock_guard lock(mutex);
            pending.push_back(piece);
        }
        available.notify_one();
    }

    // The piece must have been submitted, or this waits forever. Taking the mutex also makes
    // everything the worker wrote to the piece visible to the caller.
    void waitFor(const Piece& piece)
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return piece.done; });
    }

private:
    void work()
    {
        Deflater deflater;
        std::unique_lock lock(mutex);
        for (;;)
        {
            available.wait(lock, [this] { return stopping || !pending.empty(); });
            if (stopping)
                return;
            auto piece = pending.front();
            pending.pop_front();
            // The mutex is free during the compression, or the workers would run one at a time.
            // The shared pointer keeps the piece alive meanwhile.
            lock.unlock();
            try
            {
                deflater.compress(*piece);
            }
            catch (...)
            {
                // An exception that left the thread function would end the program, so it is
                // carried to the calling thread in the piece.
                piece->error = std::current_exception();
            }
            lock.lock();
            piece->done = true;
            finished.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable available;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Piece>> pending;
    bool stopping = false;
    std::vector<std::thread> workers;
};

// What is remembered of an entry from its local header to the central directory. The CRC and sizes
// start at 0 and grow with each written piece.
struct Record
{
    std::string name;
    std::pair<std::uint16_t, std::uint16_t> dateTime;
    std::optional<std::uint32_t> unixTime;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;

    std::uint16_t flags() const
    {
        // ASCII names read the same in the older encodings, so only other names need the UTF-8
        // flag.
        const bool ascii =
            std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        return ascii ? 0 : flagUtf8Name;
    }
    // The exact modification time, which readers prefer to the two-second local time.
    std::string timestampField() const
    {
        if (!unixTime)
            return {};
        Bytes field;
        // Five bytes of data follow the length: a flag byte of 1, saying that just the
        // modification time is present, and four bytes of seconds.
        field.u16(0x5455).u16(5);
        field.data.push_back(1);
        return field.u32(*unixTime).data;
    }
    std::string localHeader() const
    {
        Bytes header;
        const auto extra = timestampField();
        header.u32(0x04034b50).u16(versionDeflate).u16(flags()).u16(methodDeflate);
        header.u16(dateTime.second).u16(dateTime.first);
        header.u32(crc).u32(static_cast<std::uint32_t>(compressed)).u32(static_cast<std::uint32_t>(size));
        header.u16(static_cast<std::uint32_t>(name.size())).u16(static_cast<std::uint32_t>(extra.size()));
        return header.text(name).text(extra).data;
    }
    // The same three values in the same order as in localHeader. There they start at byte 14,
    // after the 4-byte signature and five 16-bit fields, and writePiece patches them at that
    // place.
    std::string sizesField() const
    {
        return Bytes().u32(crc).u32(static_cast<std::uint32_t>(compressed)).u32(static_cast<std::uint32_t>(size)).data;
    }
    std::string centralHeader() const
    {
        // Only the offset can need zip64 here, as writePiece refuses entries whose sizes reach the
        // 32-bit limit. The extra field then holds the 8-byte offset alone, and the ordinary field
        // is all ones.
        const bool farOffset = offset >= maxField32;
        Bytes extra;
        if (farOffset)
            extra.u16(0x0001).u16(8).u64(offset);
        extra.text(timestampField());
        Bytes header;
        header.u32(0x02014b50).u16(versionMadeBy).u16(farOffset ? versionZip64 : versionDeflate);
        header.u16(flags()).u16(methodDeflate).u16(dateTime.second).u16(dateTime.first);
        header.u32(crc).u32(static_cast<std::uint32_t>(compressed)).u32(static_cast<std::uint32_t>(size));
        header.u16(static_cast<std::uint32_t>(name.size())).u16(static_cast<std::uint32_t>(extra.data.size()));
        // The zeros are the comment length, the disk number and the internal attributes.
        header.u16(0).u16(0).u16(0).u32(regularFileAttributes);
        header.u32(farOffset ? maxField32 : static_cast<std::uint32_t>(offset));
        return header.text(name).text(extra.data).data;
    }
};

std::string endRecords(std::uint64_t entries, std::uint64_t directoryOffset, std::uint64_t directorySize)
{
    Bytes end;
    const bool zip64 = entries >= maxField16 || directoryOffset >= maxField32 || directorySize >= maxField32;
    if (zip64)
    {
        const auto recordOffset = directoryOffset + directorySize;
        // 44 is the length of the record after its first 12 bytes: two versions (4), two disk
        // numbers (8), two entry counts (16), and the directory's size and offset (16).
        end.u32(0x06064b50).u64(44).u16(versionMadeBy).u16(versionZip64).u32(0).u32(0);
        end.u64(entries).u64(entries).u64(directorySize).u64(directoryOffset);
        end.u32(0x07064b50).u32(0).u64(recordOffset).u32(1);
    }
    // The ordinary end record is written in both cases, with values that do not fit capped at all
    // ones. 70000 entries are stored as 65535, and the real count stands in the zip64 record.
    const auto count16 = static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, maxField16));
    end.u32(0x06054b50).u16(0).u16(0).u16(count16).u16(count16);
    end.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(directorySize, maxField32)));
    end.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(directoryOffset, maxField32)));
    return end.u16(0).data;
}

// Reads the entries piece by piece on the calling thread, hands the pieces to the
// pool and writes them back in order as they come out.
class ArchiveWriter
{
public:
    // Keeps references to the entries and options, so both must outlive the writer. The limit on
    // pieces in flight bounds the memory: 4 threads allow 10 pieces, about 10 MiB of input.
    ArchiveWriter(const std::filesystem::path& file, const std::vector<ZipEntry>& entryList,
                  const ZipWriteOptions& writeOptions)
        : entries(entryList), options(writeOptions), output(file),
          threads(writeOptions.threads > 0 ? writeOptions.threads : usableCoreCount()),
          maxInFlight(static_cast<std::size_t>(2 * threads + 2))
    {
        tail.reserve(dictionarySize);
    }

    void run()
    {
        PiecePool pool(threads);
        for (;;)
        {
            // Fills the queue before waiting for anything, so the workers have pieces to go on
            // with while the oldest one is written.
            while (inFlight.size() < maxInFlight && next < entries.size())
            {
                auto piece = readPiece();
                inFlight.push_back(piece);
                pool.submit(piece);
                if (options.onProgress)
                    options.onProgress();
            }
            if (inFlight.empty())
                break;
            // Waits for the oldest piece even if later ones are finished, because an entry's
            // pieces must follow each other in the file.
            auto piece = inFlight.front();
            inFlight.pop_front();
            pool.waitFor(*piece);
            if (piece->error)
                std::rethrow_exception(piece->error);
            writePiece(*piece);
            if (options.onProgress)
                options.onProgress();
        }

        // Taken before the first central header is written: the directory's size is the distance
        // from here to the position after the last one.
        const auto directoryOffset = output.position();
        for (const auto& record : records)
            output.write(record.centralHeader());
        output.write(endRecords(records.size(), directoryOffset, output.position() - directoryOffset));
        output.finish();
    }

private:
    std::shared_ptr<Piece> readPiece()
    {
        const auto& entry = entries[next];
        auto piece = std::make_shared<Piece>();
        piece->level = std::clamp(entry.level, 0, 9);
        // An empty reader means that no entry is under way, so this piece starts one.
        piece->first = !reader;
        if (!reader)
        {
            // An entry without an open function becomes an empty file: the read loop is skipped
            // and its one piece is both first and last.
            reader = entry.open ? entry.open() : ZipEntryReader();
            tail.clear();
        }
        piece->dictionaryLength = tail.size();
        piece->input.resize(tail.size() + pieceSize);
        std::copy(tail.begin(), tail.end(), piece->input.begin());
        std::size_t filled = 0;
        // A reader may return less than asked for, so it is called until the piece is full or it
        // returns 0. A short piece marks the end of the entry, and a short read must not be taken
        // for it.
        while (reader && filled < pieceSize)
        {
            const auto count =
                reader(reinterpret_cast<char*>(piece->input.data() + tail.size() + filled), pieceSize - filled);
            if (count == 0)
                break;
            filled += std::min(count, pieceSize - filled);
        }
        piece->input.resize(tail.size() + filled);
        piece->length = filled;
        // An entry of exactly 1 MiB gives a full piece that is not the last, then an empty one
        // that just closes the deflate stream.
        piece->last = filled < pieceSize;

        const auto kept = std::min(dictionarySize, piece->input.size());
        // Copied now, before the piece is submitted, since the worker frees the input when it is
        // done.
        tail.assign(piece->input.end() - static_cast<std::ptrdiff_t>(kept), piece->input.end());
        if (piece->last)
        {
            reader = nullptr;
            ++next;
        }
        return piece;
    }

    void writePiece(const Piece& piece)
    {
        if (piece.first)
        {
            // next has run ahead with the reading, but pieces arrive here in order, so the number
            // of records is the index of the entry that starts.
            const auto& entry = entries[records.size()];
            Record record;
            record.name = entry.name;
            if (record.name.size() >= maxField16)
                throw ZipWriteError(fmt::format("The archive entry name is too long: {}", entry.name));
            record.dateTime = dosDateTime(entry.modificationTimeMs);
            const auto seconds = entry.modificationTimeMs / 1000;
            // The timestamp field holds signed 32-bit seconds. Times outside 0 to INT_MAX go
            // without it and keep just the local date and time.
            if (seconds >= 0 && seconds <= INT_MAX)
                record.unixTime = static_cast<std::uint32_t>(seconds);
            record.offset = output.position();
            records.push_back(std::move(record));
            output.write(records.back().localHeader());
        }
        auto& record = records.back();
        // Works out the CRC of the joined data from the two CRCs and the second part's length,
        // without reading the bytes again. The starting value 0 is the CRC of no data.
        record.crc =
            static_cast<std::uint32_t>(crc32_combine(record.crc, piece.crc, static_cast<z_off_t>(piece.length)));
        record.compressed += piece.output.size();
        record.size += piece.length;
        if (record.compressed >= maxField32 || record.size >= maxField32)
            throw ZipWriteError(fmt::format("The archive entry {} is larger than 4 GB", record.name));
        output.write(reinterpret_cast<const char*>(piece.output.data()), piece.output.size());
        if (piece.last)
            output.patch(record.offset + 14, record.sizesField());
    }

    const std::vector<ZipEntry>& entries;
    const ZipWriteOptions& options;
    ArchiveOutput output;
    // Must stay declared before maxInFlight, whose initialiser uses it.
    int threads;
    std::size_t maxInFlight;
    std::size_t next = 0;
    ZipEntryReader reader;
    std::vector<unsigned char> tail;
    std::deque<std::shared_ptr<Piece>> inFlight;
    std::vector<Record> records;
};
} // namespace

ZipEntryReader readFileEntry(const std::filesystem::path& file)
{
    // The file is opened here, so a missing one throws now and not at the first read. Copies of
    // the returned function share one descriptor and its position.
    auto reader = std::make_shared<FileDescriptorReader>(file);
    return [reader](char* destination, std::size_t capacity) { return reader->read(destination, capacity); };
}

ZipEntryReader readTextEntry(std::string text)
{
    auto held = std::make_shared<std::string>(std::move(text));
    // Shared so that copies of the function carry on from the same place. Once the text is used
    // up, count is 0, which signals the end.
    auto position = std::make_shared<std::size_t>(0);
    return [held, position](char* destination, std::size_t capacity)
    {
        const auto count = std::min(capacity, held->size() - *position);
        std::memcpy(destination, held->data() + *position, count);
        *position += count;
        return count;
    };
}

void writeZipArchive(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
                     const ZipWriteOptions& options)
{
    ArchiveWriter(file, entries, options).run();
}
