// Runs a fuzz target without libFuzzer: on every file of the given corpus folders (or on the
// given files), then on a fixed set of simple mutations of them, so that the normal test run
// keeps each target's seeds and past crashes as regression cases.
//
//   fuzz_NAME_replay [--mutations N] PATH...
//
// The mutations come from a fixed seed: every run replays the same inputs. When an input makes
// the target crash or abort, it is written to fuzz-replay-failure.bin in the working directory
// and its origin is printed, so that it can be run again alone or under libFuzzer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present when AddressSanitizer is linked in: it ends the process without raising a signal.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// splitmix64: a small generator whose sequence is the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n); n must not be 0.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// Bytes that often sit on a parser's decisions: lengths, quotes, brackets, line ends.
constexpr std::array<uint8_t, 16> kInterestingBytes = {
    0x00, 0x01, 0x7f, 0x80, 0xff, '"', '\\', '{', '}', '[', ']', ':', ',', '\n', '\r', ' '};
// Big-endian lengths around the limits a reader checks.
constexpr std::array<uint32_t, 8> kInterestingWords = {
    0, 1, 4, 0x7fffffff, 0x80000000, 0xffffffff, 4u << 20, (4u << 20) + 1};

void mutate_once(Bytes& b, Rng& rng, const std::vector<Bytes>& seeds) {
  switch (rng.below(7)) {
    case 0:  // flip one bit
      if (!b.empty()) b[rng.below(b.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
      break;
    case 1:  // set one byte to a telling value
      if (!b.empty())
        b[rng.below(b.size())] = kInterestingBytes[rng.below(kInterestingBytes.size())];
      break;
    case 2: {  // insert a few random bytes
      size_t at = rng.below(b.size() + 1), n = 1 + rng.below(8);
      Bytes ins(n);
      for (auto& c : ins) c = static_cast<uint8_t>(rng.next());
      b.insert(b.begin() + static_cast<ptrdiff_t>(at), ins.begin(), ins.end());
      break;
    }
    case 3: {  // delete a range
      if (b.empty()) break;
      size_t at = rng.below(b.size()), n = 1 + rng.below(std::min<size_t>(b.size() - at, 32));
      b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
      break;
    }
    case 4: {  // repeat a range somewhere else
      if (b.empty()) break;
      size_t from = rng.below(b.size()), n = 1 + rng.below(std::min<size_t>(b.size() - from, 64));
      Bytes chunk(b.begin() + static_cast<ptrdiff_t>(from),
                  b.begin() + static_cast<ptrdiff_t>(from + n));
      size_t at = rng.below(b.size() + 1);
      b.insert(b.begin() + static_cast<ptrdiff_t>(at), chunk.begin(), chunk.end());
      break;
    }
    case 5: {  // overwrite four bytes with a telling big-endian length
      if (b.size() < 4) break;
      size_t at = rng.below(b.size() - 3);
      uint32_t v = kInterestingWords[rng.below(kInterestingWords.size())];
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      break;
    }
    default: {  // splice: this input's head with another seed's tail
      const Bytes& other = seeds[rng.below(seeds.size())];
      size_t head = rng.below(b.size() + 1), tail = rng.below(other.size() + 1);
      b.resize(head);
      b.insert(b.end(), other.begin() + static_cast<ptrdiff_t>(tail), other.end());
      break;
    }
  }
}

// The input being run, for the crash handlers: they may only use what is set up beforehand.
struct Current {
  const uint8_t* data = nullptr;
  size_t size = 0;
  char origin[512] = {};
};
Current current;

void save_current() {
  static constexpr char kFile[] = "fuzz-replay-failure.bin";
  int fd = ::open(kFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    for (size_t at = 0; at < current.size;) {
      ssize_t n = ::write(fd, current.data + at, current.size - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  static constexpr char kSaved[] = "\nfailing input saved as fuzz-replay-failure.bin: ";
  (void)!::write(STDERR_FILENO, kSaved, sizeof kSaved - 1);
  (void)!::write(STDERR_FILENO, current.origin, strnlen(current.origin, sizeof current.origin));
  (void)!::write(STDERR_FILENO, "\n", 1);
}

void on_fatal_signal(int sig) {
  save_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void watch_for_crashes() {
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_fatal_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current);
}

bool read_file(const fs::path& p, Bytes& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void run(const Bytes& b, const fs::path& seed, const char* how, size_t n) {
  // A copy of exactly the input's size, so that AddressSanitizer sees reads past its end.
  auto copy = std::make_unique<uint8_t[]>(b.size() ? b.size() : 1);
  std::copy(b.begin(), b.end(), copy.get());
  current.data = copy.get();
  current.size = b.size();
  std::snprintf(current.origin, sizeof current.origin, "%s, %s %zu", seed.c_str(), how, n);
  LLVMFuzzerTestOneInput(copy.get(), b.size());
  current.data = nullptr;
  current.size = 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mutations = 200;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mutations" && i + 1 < argc) {
      mutations = std::strtoul(argv[++i], nullptr, 10);
      continue;
    }
    fs::path p(arg);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--mutations N] CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::vector<Bytes> seeds;
  for (const auto& f : files) {
    Bytes b;
    if (!read_file(f, b)) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 2;
    }
    seeds.push_back(std::move(b));
  }

  watch_for_crashes();
  size_t runs = 0;
  for (size_t s = 0; s < seeds.size(); ++s) {
    const Bytes& seed = seeds[s];
    run(seed, files[s], "as is", 0);
    ++runs;
    // Truncations at 32 evenly spaced lengths (every length for short inputs).
    size_t steps = std::min<size_t>(seed.size(), 32);
    for (size_t k = 0; k < steps; ++k) {
      size_t len = seed.size() * k / steps;
      run(Bytes(seed.begin(), seed.begin() + static_cast<ptrdiff_t>(len)), files[s], "truncated to",
          len);
      ++runs;
    }
    Rng rng(0x5eed0000ULL + s);
    for (size_t m = 0; m < mutations; ++m) {
      Bytes b = seed;
      for (size_t n = 1 + rng.below(3); n > 0; --n) mutate_once(b, rng, seeds);
      run(b, files[s], "mutation", m);
      ++runs;
    }
  }
  std::printf("replayed %zu inputs from %zu files\n", runs, seeds.size());
  return 0;
}
