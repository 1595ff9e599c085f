// SPDX-License-Identifier: Apache-2.0
// Line-by-line reading of the table texts (password, action and scheduler
// file images): one reader, so every table splits and trims lines alike.
#pragma once

#include <string>

namespace zaq {

// Takes the next line off the front of `buffer` into `line`: the text before
// the first CR, the CR itself and one LF right after it are removed from the
// buffer; without a CR the whole buffer is the line. Spaces at both ends of
// the line are dropped (tabs and other characters stay). Returns false, with
// `line` emptied, when the buffer is already empty: there is no next line.
bool NextLine(std::string& buffer, std::string& line);

}  // namespace zaq
