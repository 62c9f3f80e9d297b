// SPDX-License-Identifier: BSD-3-Clause
// Runs a fuzz target's check over kept inputs without libFuzzer, so that the
// ordinary suite replays them: replay SEEDS [KEPT...]. SEEDS must be a folder
// holding at least one input; a KEPT folder (crashers/<target>) may be
// missing or empty. Any failing input aborts with the target's message.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The regular files of a folder, sorted; -1 when the folder is missing.
long Replay(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.' && strcmp(e->d_name, "README.md") != 0)
      names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  long count = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) continue;  // a subfolder
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0)
      bytes.insert(bytes.end(), buf, buf + n);
    fclose(file);
    fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SEEDS [KEPT...]\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const long count = Replay(argv[i]);
    printf("%s: %ld inputs replayed\n", argv[i], count < 0 ? 0 : count);
    if (i == 1 && count <= 0) {
      fprintf(stderr, "no seed inputs in %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
