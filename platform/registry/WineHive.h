// Wine's registry hive text: parsed to a key tree for queries, edited by whole key sections, written back as Wine writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryStore.h"

// One hive file's text (system.reg, user.reg). The text is kept as it was read: an
// edit replaces or adds whole key sections and leaves every other byte alone, so an
// unchanged hive writes back byte for byte. Key paths are relative to the hive's root,
// as in TRegistryStore; names compare case-insensitively.
class TWineHive {
 public:
  // Time stamps: 100-nanosecond ticks since 1601-01-01 UTC.
  using TTime = uint64_t;
  static TTime Now();

  // Longest line, and most data in one value, that a hive may hold.
  static constexpr size_t kMaxLine = 8u << 20;
  // Deepest key (components below the root).
  static constexpr size_t kMaxDepth = 512;

  TWineHive();  // no file: only the root key, no values
  ~TWineHive();
  TWineHive(TWineHive&&) noexcept;
  TWineHive& operator=(TWineHive&&) noexcept;

  // Reads Wine's format. What Wine tolerates is taken as Wine takes it (keys given more
  // than once are merged, a later value replaces an earlier one of the same name, "#"
  // options it does not know and ";" comments are skipped, CR LF line ends); anything
  // else raises Exception "Ficheiro de registo inválido "<fileName>", linha <n>: <why>".
  static TWineHive Parse(std::string_view text, const std::string& fileName);

  const std::string& Text() const { return FText; }
  const std::string& FileName() const { return FFileName; }

  bool KeyExists(std::string_view key) const;
  std::optional<TRegistryValue> FindValue(std::string_view key, std::string_view name) const;

  // Adds an empty section for `key` stamped `now` when the key does not exist; false
  // when it existed already.
  bool CreateKey(std::string_view key, TTime now);

  // Gives `to` a copy of each section of `from` and below, with its lines of options
  // and values as they stand, under new key lines stamped `now`; with deleteSource,
  // then drops the sections of `from` (keeping its parent key). False, and nothing
  // changed, unless `from` exists and `to` does not. `to` at or below `from` raises
  // Exception.
  bool MoveKey(std::string_view from, std::string_view to, bool deleteSource, TTime now);

 private:
  struct TNode;
  struct TSection {
    std::vector<std::string> Path;  // components as decoded (UTF-8)
    size_t Begin = 0;               // first of its lines, blank lines before the key line included
    size_t Body = 0;                // the line after the key line
    size_t End = 0;                 // one past its last line
  };
  class TParser;

  const TNode* Find(std::string_view key) const;
  std::vector<std::string> Spelled(const std::vector<std::string>& given) const;
  std::string SectionText(const std::vector<std::string>& path, TTime now, std::string_view body) const;
  std::string Body(const TSection& section) const;

  std::string FFileName;
  std::string FText;
  std::string FEol = "\n";
  size_t FHeaderEnd = 0;
  std::vector<TSection> FSections;
  std::unique_ptr<TNode> FRoot;
};
