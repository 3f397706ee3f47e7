// `dozor --decode FILE`: a capture file of either program, decoded as their
// --decode does (simulator/decode_file.h), or a frame log in JSON Lines
// (Dozor's --log and its window's recording, or either program's frame log)
// with every frame decoded anew:
//
//   frame  line, index, [tap,] dir, protocol, hex, checksum_ok, fields
//          [, unmasked] [, reply_to, gap_ms] [, time]
//   error  line, reason   a line that is no JSON object, a frame line with a
//                         key of the wrong type (protocol, hex, dir and time
//                         strings; index, reply_to and gap_ms integers or, the
//                         last two, null; tap from 1), or one whose protocol,
//                         bytes or direction make no frame; the lines after it
//                         are read all the same (line null: the file could
//                         not be read on)
//   end    frames, errors [, stopped]
//
// A frame line's direction is "request" or "response" as Dozor writes it;
// the programs' lines say only "rx" or "tx", and there the frame's start
// bytes and length tell. Lines of other events (detected, noise, timeout ...)
// are passed over. A file whose first byte is "{" is a frame log; any other
// is read as a capture file. A UTF-8 byte-order mark before either is passed
// over. The exit statuses are those of the programs' --decode: 0 when every
// line was read, 1 when standard output took no more, 2 after any error line.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace scooter::monitor {

// Writes the events of the file at `path` on `out`; returns the exit status.
int DecodeDozorFile(const std::filesystem::path& path, std::FILE* out);
// The same for a file already open (`fileName` may give a capture's role).
int DecodeDozorFile(std::FILE* in, std::string_view fileName, std::FILE* out);
// A frame log alone, from where `in` stands.
int DecodeFrameLog(std::FILE* in, std::FILE* out);

}  // namespace scooter::monitor
