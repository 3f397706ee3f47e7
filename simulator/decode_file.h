// `--decode FILE`, the same in both programs: a capture file of either
// program (see link/capture_file.h) read back as JSON Lines on standard
// output, with no window and no port:
//
//   frame     line, index, dir, protocol, hex, checksum_ok, fields [, unmasked]
//                                  each frame line (see simulator/frame_events.h)
//   error     line, reason         a line that is not what the file's layout makes
//                                  (line null: the file cannot be opened or read)
//   mask_list line, count, expected, agreeing
//                                  the Halten RS responses' mask list
//   end       frames, errors [, stopped]
//                                  the file is over, or its reading stopped short:
//                                  "stopped" says why (after 100 errors, or at a
//                                  line with no end within 64 KiB: no capture file)
//
// Exit status: 0 when every line was read, 1 when standard output cannot be
// written, 2 after any error event (also when the reading stopped short), or
// for other arguments beside --decode.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace scooter {

// True when argv asks for the decoding (--decode FILE or --decode=FILE).
bool DecodeRequested(int argc, char** argv);

// Writes the events of the file at `path` on `out`; returns the exit status.
int DecodeCaptureFile(const std::filesystem::path& path, std::FILE* out);
// The same for a capture file already open (`fileName` may give its role).
int DecodeCaptureFile(std::FILE* in, std::string_view fileName, std::FILE* out);

// What decodes a file: DecodeCaptureFile, or a program's own that reads
// more kinds of file.
using FileDecoder = int (*)(const std::filesystem::path& path, std::FILE* out);

// The mode from the command line: `program --decode FILE` alone.
int RunDecode(const char* program, int argc, char** argv, std::FILE* out = stdout,
              FileDecoder decode = DecodeCaptureFile);

}  // namespace scooter
