// What the tunnel.env targets check, shared by the one fuzzing short lines fast and the one
// fuzzing lines at the length limit, which costs milliseconds a run. Reading the text in chunks
// cut anywhere gives what reading it whole gives, and both give what a plain split into lines
// gives; the entries and trimSpace keep the format's guarantees, checked against the list of
// white space written out as UTF-8 bytes.
//
// Input: the file's bytes, except after a NUL byte:
//   NUL NUL        one NUL byte of the file
//   NUL c          for c from 0x01 to 0x7F: a chunk ends here
//   NUL c b        for c from 0x80: the byte b repeated 65,471 + (c - 0x80) times, which makes
//                  lines on both sides of the 65,535-byte limit, with a chunk ending in its
//                  middle; runs beyond maxLongRuns are left out
// so that ordinary files are seeds as they are.
#pragma once

#include <cstddef>
#include <string_view>

void checkEnvInput(std::string_view data, size_t maxLongRuns);
