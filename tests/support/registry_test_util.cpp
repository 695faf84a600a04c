// Temporary prefixes and fixture files for the registry tests.
#include "support/registry_test_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Tries up to 100 random names; the loop ends as soon as FPath is set, which happens only for a
// folder this object created itself.
TTempPrefix::TTempPrefix() {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && FPath.empty(); ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("tabelas-prefix-" + std::to_string(random()));
    // create_directory returns false for a folder that already exists, so another run's prefix is
    // never taken over, nor later deleted by the destructor.
    if (fs::create_directory(candidate)) FPath = candidate.string();
  }
  if (FPath.empty()) throw std::runtime_error("cannot create a temporary prefix");
}

TTempPrefix::~TTempPrefix() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test process.
  fs::remove_all(FPath, ec);
}

// The fixture is read before Write truncates the target, so a missing fixture leaves an existing
// file intact.
void TTempPrefix::Copy(const std::string& fixture, const std::string& name) const { Write(name, FixtureText(fixture)); }

void TTempPrefix::Write(const std::string& name, std::string_view bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since the stream then stays in its failed state.
  if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::string TTempPrefix::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + File(name));
  std::ostringstream text;
  // An empty file sets failbit on text only, and str() still returns "".
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TTempPrefix::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(FPath)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixtureText(const std::string& name) {
  // The checkout's path in UTF-8 (on Windows a narrow one is read in the ANSI code page).
  std::ifstream in(fs::path(reinterpret_cast<const char8_t*>(TABELAS_HIVE_FIXTURES)) / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
