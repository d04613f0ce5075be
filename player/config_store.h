// The player's store of component configuration: the records a module writes (GUID, 32-bit
// little-endian size, data), kept as a text file a person can read and edit,
// $XDG_CONFIG_HOME/rivelant/settings.conf (or ~/.config/rivelant/settings.conf). The decoder's
// eight settings stand there by name with values as `rivelant config` shows them; any other
// record (a window placement, another module's setting) as hexadecimal bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sdk/guid.h"

namespace player {

// The decoder's eight settings by the names `rivelant config` and the settings file use, in
// the order of the preferences page.
enum class setting_kind { on_off, time, seconds };
struct named_setting {
  const char* name;
  GUID guid;
  setting_kind kind;
};
extern const named_setting named_settings[8];
// What a value of the kind is not when it is refused: "not a play time ([[h:]m:]s[.fff])", ...
std::string setting_rule(setting_kind kind);

// "1", "on", "yes", "true" and "0", "off", "no", "false"; nullopt for anything else.
std::optional<bool> parse_switch(const std::string& text);
// The words parse_switch takes, for messages.
extern const char* const switch_words;

class config_store {
 public:
  // The store of the user's configuration directory; an empty path when there is none.
  static std::filesystem::path default_path();
  // The binary record file that earlier versions kept in the same directory.
  static std::filesystem::path legacy_path();
  // The user's store, which takes over the records of the earlier binary file once.
  static config_store user() { return config_store(default_path(), legacy_path()); }

  explicit config_store(std::filesystem::path path, std::filesystem::path legacy = {})
      : path_(std::move(path)), legacy_(std::move(legacy)) {}
  const std::filesystem::path& path() const { return path_; }

  // The stored records; empty when nothing is stored or the file cannot be read. Lines that
  // cannot be taken are left out (the module keeps its value) and described in `problems`
  // ("LINE: what"). Without the text file, the earlier binary file is read and, where that
  // can be done, written as the text file and renamed to NAME.old, so it is read only once.
  std::vector<uint8_t> load(std::vector<std::string>* problems = nullptr) const;
  // Stores `records`, keeping stored records of GUIDs that `records` does not carry (settings
  // of modules not loaded this time). Written to a temporary file and renamed into place.
  // Throws std::runtime_error on failure.
  void save(const std::vector<uint8_t>& records) const;

  // The text form of `records`, and the records of a text (what `load` does with the file).
  static std::string to_text(const std::vector<uint8_t>& records);
  static std::vector<uint8_t> from_text(const std::string& text,
                                        std::vector<std::string>* problems);

 private:
  void write_text(const std::vector<uint8_t>& records) const;

  std::filesystem::path path_;
  std::filesystem::path legacy_;
};

}  // namespace player
