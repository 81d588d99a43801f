// The streams that make_streams.py made with the xz command at build time,
// and those it made for the decoder to refuse.
#pragma once

#include <string>
#include <vector>

#include "test_files.h"

struct made_stream {
  std::string name;
  bytes input;
  bytes stream;
  bool small;  // small enough for the exhaustive corruption tests
};

inline std::vector<made_stream> made_streams(bool small_only = false) {
  const std::string dir = XZ_STREAMS_DIR;
  std::vector<made_stream> out;
  for (const auto& row : read_tsv(dir + "/manifest.tsv")) {
    const bool small = row.at(3) == "1";
    if (small_only && !small) continue;
    out.push_back({row.at(0), read_file(dir + "/" + row.at(1)), read_file(dir + "/" + row.at(2)), small});
  }
  return out;
}

struct refused_stream {
  std::string name;
  size_t input_size;  // the room each decode gets: all its blocks would fit
  bytes stream;
  int expected;  // an xz_ret
};

inline std::vector<refused_stream> refused_streams() {
  const std::string dir = XZ_STREAMS_DIR;
  std::vector<refused_stream> out;
  for (const auto& row : read_tsv(dir + "/refused.tsv"))
    out.push_back({row.at(0), read_file(dir + "/" + row.at(1)).size(), read_file(dir + "/" + row.at(2)),
                   std::stoi(row.at(3))});
  return out;
}
