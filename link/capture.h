// The capture: a run of consecutive frames recorded into memory
// and then written, one line per frame, into a dated text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/frame.h"
#include "link/link_profile.h"

namespace scooter {

struct WorkerContext;

// The line before the mask list: "--Доп-------------------" in Windows-1251,
// the code page the file format has always used for it (no line end).
inline constexpr std::string_view kMaskListSeparator = "--\xC4\xEE\xEF-------------------";

// "bk%02u%02u%02u%02u.txt" with month, day, hour, minute.
std::string CaptureFileName(const CaptureRow& row, const std::tm& when);

// The whole file's bytes: the date line, the frame lines (";%i" indexes),
// CR LF line ends, and for the mask list the separator in Windows-1251.
// `frames` are the frames one after another, each as long as the row says
// (CaptureRow::FrameLengthAt); bytes after the last whole one are left out.
std::string FormatCaptureFile(const CaptureRow& row, std::span<const std::uint8_t> frames, const std::tm& when);

// The capture's surroundings that tests replace: the clock naming the file
// and the directory it goes into.
struct CaptureSettings {
  std::function<std::tm()> clock;  // local time when empty
  std::filesystem::path directory = ".";
};

// The capture worker; ends with a CaptureEnded event in every case.
void CaptureThread(const WorkerContext& ctx, const CaptureSettings& settings);

}  // namespace scooter
