// Reading a script file on Windows: the name (UTF-8) checked, then a plain read.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/core/ScriptFile.h"

namespace fs = std::filesystem;

namespace {

// A name in UTF-8 as a path (a narrow string would be read in the ANSI code page).
fs::path PathOf(const std::string& fileName) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(fileName.data()), fileName.size()));
}

}  // namespace

bool ScriptFileExists(const std::string& fileName) {
  std::error_code ec;
  // A failed status is not thrown but yields a type other than regular, hence false.
  return fs::is_regular_file(fs::status(PathOf(fileName), ec));
}

std::string ReadRegularFile(const std::string& fileName, uint64_t maxSize, size_t spareShare) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathOf(fileName), ec);
  if (ec || !fs::exists(status))
    throw Exception("Não é possível abrir o ficheiro \"" + fileName + "\". " + (ec ? ec.message() : "Não existe."));
  if (fs::is_directory(status)) throw Exception(NotRegularFileMessage(fileName, "é uma pasta"));
  if (!fs::is_regular_file(status)) throw Exception(NotRegularFileMessage(fileName, "é um ficheiro especial"));
  const uint64_t size = fs::file_size(PathOf(fileName), ec);
  // On failure file_size returns the largest uintmax_t, which the bound below would report as a
  // file too large.
  if (ec) throw Exception("Erro ao ler o ficheiro \"" + fileName + "\". " + ec.message());
  if (size > maxSize) throw Exception(TooLargeMessage(fileName, size, maxSize));

  std::ifstream in(PathOf(fileName), std::ios::binary);
  if (!in) throw Exception("Não é possível abrir o ficheiro \"" + fileName + "\".");
  std::string bytes;
  // With a spareShare of 16, a file of 1600 bytes gets room for 1600 / 16 + 2 = 102 more.
  bytes.reserve(size_t(size) + SpareRoom(size_t(size), spareShare));
  char buffer[65536];
  // The last, short chunk makes read fail but still counts: 70000 bytes come as 65536, then 4464;
  // the next gcount is 0.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, size_t(in.gcount()));
    // Checked again after each chunk, as the file may have grown since file_size.
    if (bytes.size() > maxSize) throw Exception(TooLargeMessage(fileName, bytes.size(), maxSize));
  }
  // Reaching the end sets failbit too, so only badbit means a read error.
  if (in.bad()) throw Exception("Erro ao ler o ficheiro \"" + fileName + "\".");
  return bytes;
}
