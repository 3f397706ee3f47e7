// `dozor --decode FILE`: a capture file of either program, decoded as their
// --decode does (simulator/decode_file.h), or a frame log in JSON Lines
// (Dozor's --log and its window's recording, or either program's frame log)
// with every frame decoded anew:
//
//   frame  line, index, [tap,] dir, protocol, hex, checksum_ok, fields
//          [, unmasked] [, reply_to, gap_ms] [, time]
//   error  line, reason   a line that is no JSON object, or a frame line whose
//                         protocol, bytes or direction make no frame
//   end    frames, errors
//
// A frame line's direction is "request" or "response" as Dozor writes it;
// the programs' lines say only "rx" or "tx", and there the frame's start
// bytes and length tell. Lines of other events (detected, noise, timeout ...)
// are passed over. A file whose first byte is "{" is a frame log; any other
// is read as a capture file. The exit statuses are those of the programs'
// --decode.
#pragma once

#include <cstdio>
#include <filesystem>

namespace scooter::monitor {

int DecodeDozorFile(const std::filesystem::path& path, std::FILE* out);

}  // namespace scooter::monitor
