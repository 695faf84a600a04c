// Temporary Wine prefixes for the registry tests, filled from the fixture hives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A fresh folder under the temporary directory, removed with everything in it.
class TTempPrefix {
 public:
  TTempPrefix();
  ~TTempPrefix();
  TTempPrefix(const TTempPrefix&) = delete;
  TTempPrefix& operator=(const TTempPrefix&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  // Copies tests/fixtures/hives/<fixture> in as <name>.
  void Copy(const std::string& fixture, const std::string& name) const;
  void Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string FPath;
};

// The bytes of tests/fixtures/hives/<name>.
std::string FixtureText(const std::string& name);
