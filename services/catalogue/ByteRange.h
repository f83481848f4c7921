#pragma once
// The single byte range of a Range header, as a file answer honours it.

#include <cstdint>
#include <string>

namespace catalogue {

struct ByteRange {
    bool present = false;              // a single satisfiable range: answer 206 with it
    bool unsatisfiable = false;        // a range that starts beyond the file: answer 416
    std::uint64_t first = 0, last = 0; // inclusive, within the file
};

// "bytes=N-", "bytes=N-M" and "bytes=-S" against a file of `size` bytes. A header that is
// missing, malformed, of another unit or asks for several ranges is ignored (the whole
// file goes out), which the protocol allows a server to do.
ByteRange parseByteRange(const std::string &header, std::uint64_t size);

} // namespace catalogue
